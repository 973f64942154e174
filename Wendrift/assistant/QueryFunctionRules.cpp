#include "assistant/QueryFunctionRules.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <WendriftKit/SQLText.h>

namespace Wendrift {

namespace {

struct FunctionClass {
  std::u16string_view name;
  bool prefix;  // every name that begins so
  const char* reason;
};

constexpr const char* kOutside = "acts outside the read-only transaction";
constexpr const char* kStringSQL = "runs SQL given as text, past every check";
constexpr const char* kDump = "reads tables by name, past the table rules";
constexpr const char* kFiles = "reads or writes the server's files";
constexpr const char* kLargeObjects = "reads or writes large objects";
constexpr const char* kRemote = "reaches another server";

// Each entry stands for a family the server spells in several ways (overloads, the _xmlschema
// and _and_xmlschema forms, older names of the same function).
constexpr FunctionClass kRefused[] = {
    {u"pg_cancel_backend", false, kOutside},
    {u"pg_terminate_backend", false, kOutside},
    {u"pg_reload_conf", false, kOutside},
    {u"pg_rotate_logfile", true, kOutside},
    {u"pg_promote", false, kOutside},
    {u"pg_switch_wal", false, kOutside},
    {u"pg_create_restore_point", false, kOutside},
    {u"pg_wal_replay_", true, kOutside},
    {u"pg_log_backend_memory_contexts", false, kOutside},
    {u"pg_nextoid", false, kOutside},
    {u"pg_import_system_collations", false, kOutside},
    {u"pg_stop_making_pinned_objects", false, kOutside},
    {u"pg_export_snapshot", false, kOutside},
    {u"pg_backup_", true, kOutside},
    {u"pg_start_backup", false, kOutside},
    {u"pg_stop_backup", false, kOutside},
    {u"brin_summarize_", true, kOutside},
    {u"brin_desummarize_", true, kOutside},
    {u"gin_clean_pending_list", false, kOutside},
    {u"pg_notify", false, kOutside},
    {u"nextval", false, kOutside},
    {u"setval", false, kOutside},
    {u"set_config", false, kOutside},
    {u"binary_upgrade_", true, kOutside},
    {u"pg_stat_reset", true, kOutside},
    {u"pg_advisory_", true, kOutside},
    {u"pg_try_advisory_", true, kOutside},
    {u"pg_replication_origin_", true, kOutside},
    {u"pg_logical_", true, kOutside},
    {u"pg_replication_slot_", true, kOutside},
    {u"query_to_xml", true, kStringSQL},
    {u"cursor_to_xml", true, kStringSQL},
    {u"ts_stat", false, kStringSQL},
    {u"ts_rewrite", false, kStringSQL},
    {u"crosstab", true, kStringSQL},
    {u"connectby", false, kStringSQL},
    {u"xpath_table", false, kStringSQL},
    {u"table_to_xml", true, kDump},
    {u"schema_to_xml", true, kDump},
    {u"database_to_xml", true, kDump},
    {u"pg_read_", true, kFiles},
    {u"pg_stat_file", false, kFiles},
    {u"pg_ls_", true, kFiles},
    {u"pg_file_", true, kFiles},
    {u"pg_logdir_ls", false, kFiles},
    {u"lo_", true, kLargeObjects},
    {u"dblink", true, kRemote},
};

// pg_create_physical_replication_slot, pg_drop_replication_slot, pg_copy_logical_replication_slot …
constexpr std::u16string_view kReplicationSlotInfix = u"_replication_slot";
// The large-object functions without the lo_ prefix, and the server-file readers behind the
// pg_hba_file_rules, pg_ident_file_mappings and pg_file_settings views.
constexpr std::u16string_view kRefusedExact[] = {u"loread", u"lowrite", u"pg_show_all_file_settings", u"pg_hba_file_rules",
                                                u"pg_ident_file_mappings"};

// Volatile only because their answer changes from call to call: clocks, random values, sleeps,
// sizes, locks and activity, WAL positions, commit times, the sequence values and the views of
// the server's state that the system views are made of.
constexpr std::u16string_view kEffectFreeVolatile[] = {
    u"clock_timestamp",
    u"timeofday",
    u"random",
    u"random_normal",
    u"gen_random_uuid",
    u"uuidv4",
    u"uuidv7",
    u"pg_sleep",
    u"pg_sleep_for",
    u"pg_sleep_until",
    u"pg_relation_size",
    u"pg_table_size",
    u"pg_indexes_size",
    u"pg_total_relation_size",
    u"pg_database_size",
    u"pg_tablespace_size",
    u"pg_lock_status",
    u"pg_prepared_xact",
    u"pg_blocking_pids",
    u"pg_safe_snapshot_blocking_pids",
    u"pg_isolation_test_session_is_blocked",
    u"pg_is_in_recovery",
    u"pg_is_wal_replay_paused",
    u"pg_get_wal_replay_pause_state",
    u"pg_current_wal_lsn",
    u"pg_current_wal_insert_lsn",
    u"pg_current_wal_flush_lsn",
    u"pg_last_wal_receive_lsn",
    u"pg_last_wal_replay_lsn",
    u"pg_last_xact_replay_timestamp",
    u"pg_last_committed_xact",
    u"pg_xact_commit_timestamp",
    u"pg_xact_commit_timestamp_origin",
    u"pg_xact_status",
    u"txid_status",
    u"pg_jit_available",
    u"pg_partition_tree",
    u"pg_partition_ancestors",
    u"pg_notification_queue_usage",
    u"pg_stat_have_stats",
    u"pg_collation_actual_version",
    u"pg_database_collation_actual_version",
    u"pg_control_checkpoint",
    u"pg_control_init",
    u"pg_control_recovery",
    u"pg_control_system",
    u"pg_current_logfile",
    u"pg_get_backend_memory_contexts",
    u"pg_get_shmem_allocations",
    u"pg_get_multixact_members",
    u"pg_get_wal_resource_managers",
    u"pg_stat_get_recovery_prefetch",
    u"pg_show_replication_origin_status",
    u"pg_sequence_last_value",
    u"currval",
    u"lastval",
    u"current_query",
    // The TABLESAMPLE methods.
    u"bernoulli",
    u"system",
    u"pg_stat_get_xact_blocks_fetched",
};
// pg_stat_get_xact_numscans, pg_stat_get_xact_tuples_inserted …: this transaction's own counters.
constexpr std::u16string_view kTransactionStatsPrefix = u"pg_stat_get_xact_";

}  // namespace

std::optional<QString> QueryFunctionRules::refusalReason(const QString& name) {
  const QString lower = name.toLower();
  const std::u16string_view word = WendriftKit::sqlView(lower);
  for (const FunctionClass& entry : kRefused) {
    if (entry.prefix ? word.substr(0, entry.name.size()) == entry.name : word == entry.name)
      return QString::fromUtf8(entry.reason);
  }
  if (std::find(std::begin(kRefusedExact), std::end(kRefusedExact), word) != std::end(kRefusedExact))
    return QString::fromUtf8(word == u"loread" || word == u"lowrite" ? kLargeObjects : kFiles);
  if (word.substr(0, 3) == u"pg_" && word.find(kReplicationSlotInfix) != std::u16string_view::npos)
    return QString::fromUtf8(kOutside);
  return std::nullopt;
}

bool QueryFunctionRules::isEffectFreeVolatile(const QString& name) {
  const std::u16string_view word = WendriftKit::sqlView(name);
  return std::find(std::begin(kEffectFreeVolatile), std::end(kEffectFreeVolatile), word) != std::end(kEffectFreeVolatile) ||
         word.substr(0, kTransactionStatsPrefix.size()) == kTransactionStatsPrefix;
}

bool QueryFunctionRules::showsDefinitions(const QString& name) {
  static constexpr std::u16string_view kShown[] = {
      u"pg_get_viewdef",        u"pg_get_functiondef",       u"pg_get_ruledef",   u"pg_get_triggerdef",
      u"pg_get_indexdef",       u"pg_get_constraintdef",     u"pg_get_expr",      u"pg_get_function_sqlbody",
      u"pg_get_partition_constraintdef", u"pg_get_statisticsobjdef", u"pg_get_statisticsobjdef_expressions",
      u"pg_get_statisticsobjdef_columns", u"pg_get_partkeydef"};
  const QString lower = name.toLower();
  return std::find(std::begin(kShown), std::end(kShown), WendriftKit::sqlView(lower)) != std::end(kShown);
}

QString QueryFunctionRules::refusalText(const QString& name, const QString& reason) {
  return QStringLiteral("run_query is read-only — ") + name + QStringLiteral("() isn't allowed: it ") + reason +
         u'.';
}

}  // namespace Wendrift
