#pragma once

// DuckDB's C API, opened on first use instead of at process start. The library carries tens of
// thousands of relocations the loader would resolve before main; the results code reaches it only
// from its executors, so the first engine that opens pays for it there, off the main thread.
//
// Every call of a function below (the ones the app uses) goes through one table filled by
// dlsym; the macros at the end send the plain names to it, so the results code reads as DuckDB's
// own API. Included only through results/DuckDB.h, after <duckdb.h>. A function the app starts to
// use is added to the list (a call without an entry fails to link, since nothing links the
// library itself).

#include <duckdb.h>

#include <QString>

#include <vector>

#include <WendriftKit/LazyLibrary.h>

// clang-format off
#define WENDRIFT_DUCKDB_FUNCTIONS(X) \
  X(duckdb_append_data_chunk) \
  X(duckdb_append_int64) \
  X(duckdb_append_varchar) \
  X(duckdb_append_varchar_length) \
  X(duckdb_appender_create) \
  X(duckdb_appender_destroy) \
  X(duckdb_appender_end_row) \
  X(duckdb_appender_error_data) \
  X(duckdb_appender_flush) \
  X(duckdb_bind_add_result_column) \
  X(duckdb_bind_double) \
  X(duckdb_bind_get_extra_info) \
  X(duckdb_bind_get_parameter) \
  X(duckdb_bind_int64) \
  X(duckdb_bind_null) \
  X(duckdb_bind_set_bind_data) \
  X(duckdb_bind_set_error) \
  X(duckdb_bind_varchar_length) \
  X(duckdb_close) \
  X(duckdb_column_count) \
  X(duckdb_column_logical_type) \
  X(duckdb_column_name) \
  X(duckdb_column_type) \
  X(duckdb_connect) \
  X(duckdb_create_config) \
  X(duckdb_create_data_chunk) \
  X(duckdb_create_decimal_type) \
  X(duckdb_create_list_type) \
  X(duckdb_create_logical_type) \
  X(duckdb_create_table_function) \
  X(duckdb_data_chunk_get_size) \
  X(duckdb_data_chunk_get_vector) \
  X(duckdb_data_chunk_reset) \
  X(duckdb_data_chunk_set_size) \
  X(duckdb_decimal_width) \
  X(duckdb_destroy_config) \
  X(duckdb_destroy_data_chunk) \
  X(duckdb_destroy_error_data) \
  X(duckdb_destroy_logical_type) \
  X(duckdb_destroy_prepare) \
  X(duckdb_destroy_result) \
  X(duckdb_destroy_table_function) \
  X(duckdb_destroy_value) \
  X(duckdb_disconnect) \
  X(duckdb_error_data_error_type) \
  X(duckdb_error_data_message) \
  X(duckdb_execute_prepared) \
  X(duckdb_execute_prepared_streaming) \
  X(duckdb_fetch_chunk) \
  X(duckdb_free) \
  X(duckdb_from_date) \
  X(duckdb_from_timestamp) \
  X(duckdb_function_get_bind_data) \
  X(duckdb_function_set_error) \
  X(duckdb_get_int64) \
  X(duckdb_get_type_id) \
  X(duckdb_init_set_max_threads) \
  X(duckdb_interrupt) \
  X(duckdb_is_finite_date) \
  X(duckdb_is_finite_timestamp) \
  X(duckdb_list_vector_get_child) \
  X(duckdb_list_vector_reserve) \
  X(duckdb_list_vector_set_size) \
  X(duckdb_open) \
  X(duckdb_open_ext) \
  X(duckdb_prepare) \
  X(duckdb_prepare_error) \
  X(duckdb_query) \
  X(duckdb_query_progress) \
  X(duckdb_register_table_function) \
  X(duckdb_result_error) \
  X(duckdb_result_error_type) \
  X(duckdb_row_count) \
  X(duckdb_rows_changed) \
  X(duckdb_set_config) \
  X(duckdb_string_t_data) \
  X(duckdb_string_t_length) \
  X(duckdb_table_description_create) \
  X(duckdb_table_description_create_ext) \
  X(duckdb_table_description_destroy) \
  X(duckdb_table_description_error) \
  X(duckdb_table_function_add_parameter) \
  X(duckdb_table_function_set_bind) \
  X(duckdb_table_function_set_extra_info) \
  X(duckdb_table_function_set_function) \
  X(duckdb_table_function_set_init) \
  X(duckdb_table_function_set_name) \
  X(duckdb_validity_row_is_valid) \
  X(duckdb_validity_set_row_invalid) \
  X(duckdb_value_int64) \
  X(duckdb_value_is_null) \
  X(duckdb_value_string) \
  X(duckdb_vector_assign_string_element_len) \
  X(duckdb_vector_ensure_validity_writable) \
  X(duckdb_vector_get_data) \
  X(duckdb_vector_get_validity) \
  X(duckdb_vector_size)
// clang-format on

namespace Wendrift::Duck {

// The table (see WENDRIFT_LIBRARY_API); `loadApi` and `api()` throw DuckDBError naming what
// failed. The default candidates: the library the build linked against, then the loader's search.
WENDRIFT_LIBRARY_API(WENDRIFT_DUCKDB_FUNCTIONS)

}  // namespace Wendrift::Duck

// The loader itself reads the names unreplaced.
#ifndef WENDRIFT_DUCKDB_PLAIN_NAMES
// clang-format off
#define duckdb_append_data_chunk (::Wendrift::Duck::api().duckdb_append_data_chunk)
#define duckdb_append_int64 (::Wendrift::Duck::api().duckdb_append_int64)
#define duckdb_append_varchar (::Wendrift::Duck::api().duckdb_append_varchar)
#define duckdb_append_varchar_length (::Wendrift::Duck::api().duckdb_append_varchar_length)
#define duckdb_appender_create (::Wendrift::Duck::api().duckdb_appender_create)
#define duckdb_appender_destroy (::Wendrift::Duck::api().duckdb_appender_destroy)
#define duckdb_appender_end_row (::Wendrift::Duck::api().duckdb_appender_end_row)
#define duckdb_appender_error_data (::Wendrift::Duck::api().duckdb_appender_error_data)
#define duckdb_appender_flush (::Wendrift::Duck::api().duckdb_appender_flush)
#define duckdb_bind_add_result_column (::Wendrift::Duck::api().duckdb_bind_add_result_column)
#define duckdb_bind_double (::Wendrift::Duck::api().duckdb_bind_double)
#define duckdb_bind_get_extra_info (::Wendrift::Duck::api().duckdb_bind_get_extra_info)
#define duckdb_bind_get_parameter (::Wendrift::Duck::api().duckdb_bind_get_parameter)
#define duckdb_bind_int64 (::Wendrift::Duck::api().duckdb_bind_int64)
#define duckdb_bind_null (::Wendrift::Duck::api().duckdb_bind_null)
#define duckdb_bind_set_bind_data (::Wendrift::Duck::api().duckdb_bind_set_bind_data)
#define duckdb_bind_set_error (::Wendrift::Duck::api().duckdb_bind_set_error)
#define duckdb_bind_varchar_length (::Wendrift::Duck::api().duckdb_bind_varchar_length)
#define duckdb_close (::Wendrift::Duck::api().duckdb_close)
#define duckdb_column_count (::Wendrift::Duck::api().duckdb_column_count)
#define duckdb_column_logical_type (::Wendrift::Duck::api().duckdb_column_logical_type)
#define duckdb_column_name (::Wendrift::Duck::api().duckdb_column_name)
#define duckdb_column_type (::Wendrift::Duck::api().duckdb_column_type)
#define duckdb_connect (::Wendrift::Duck::api().duckdb_connect)
#define duckdb_create_config (::Wendrift::Duck::api().duckdb_create_config)
#define duckdb_create_data_chunk (::Wendrift::Duck::api().duckdb_create_data_chunk)
#define duckdb_create_decimal_type (::Wendrift::Duck::api().duckdb_create_decimal_type)
#define duckdb_create_list_type (::Wendrift::Duck::api().duckdb_create_list_type)
#define duckdb_create_logical_type (::Wendrift::Duck::api().duckdb_create_logical_type)
#define duckdb_create_table_function (::Wendrift::Duck::api().duckdb_create_table_function)
#define duckdb_data_chunk_get_size (::Wendrift::Duck::api().duckdb_data_chunk_get_size)
#define duckdb_data_chunk_get_vector (::Wendrift::Duck::api().duckdb_data_chunk_get_vector)
#define duckdb_data_chunk_reset (::Wendrift::Duck::api().duckdb_data_chunk_reset)
#define duckdb_data_chunk_set_size (::Wendrift::Duck::api().duckdb_data_chunk_set_size)
#define duckdb_decimal_width (::Wendrift::Duck::api().duckdb_decimal_width)
#define duckdb_destroy_config (::Wendrift::Duck::api().duckdb_destroy_config)
#define duckdb_destroy_data_chunk (::Wendrift::Duck::api().duckdb_destroy_data_chunk)
#define duckdb_destroy_error_data (::Wendrift::Duck::api().duckdb_destroy_error_data)
#define duckdb_destroy_logical_type (::Wendrift::Duck::api().duckdb_destroy_logical_type)
#define duckdb_destroy_prepare (::Wendrift::Duck::api().duckdb_destroy_prepare)
#define duckdb_destroy_result (::Wendrift::Duck::api().duckdb_destroy_result)
#define duckdb_destroy_table_function (::Wendrift::Duck::api().duckdb_destroy_table_function)
#define duckdb_destroy_value (::Wendrift::Duck::api().duckdb_destroy_value)
#define duckdb_disconnect (::Wendrift::Duck::api().duckdb_disconnect)
#define duckdb_error_data_error_type (::Wendrift::Duck::api().duckdb_error_data_error_type)
#define duckdb_error_data_message (::Wendrift::Duck::api().duckdb_error_data_message)
#define duckdb_execute_prepared (::Wendrift::Duck::api().duckdb_execute_prepared)
#define duckdb_execute_prepared_streaming (::Wendrift::Duck::api().duckdb_execute_prepared_streaming)
#define duckdb_fetch_chunk (::Wendrift::Duck::api().duckdb_fetch_chunk)
#define duckdb_free (::Wendrift::Duck::api().duckdb_free)
#define duckdb_from_date (::Wendrift::Duck::api().duckdb_from_date)
#define duckdb_from_timestamp (::Wendrift::Duck::api().duckdb_from_timestamp)
#define duckdb_function_get_bind_data (::Wendrift::Duck::api().duckdb_function_get_bind_data)
#define duckdb_function_set_error (::Wendrift::Duck::api().duckdb_function_set_error)
#define duckdb_get_int64 (::Wendrift::Duck::api().duckdb_get_int64)
#define duckdb_get_type_id (::Wendrift::Duck::api().duckdb_get_type_id)
#define duckdb_init_set_max_threads (::Wendrift::Duck::api().duckdb_init_set_max_threads)
#define duckdb_interrupt (::Wendrift::Duck::api().duckdb_interrupt)
#define duckdb_is_finite_date (::Wendrift::Duck::api().duckdb_is_finite_date)
#define duckdb_is_finite_timestamp (::Wendrift::Duck::api().duckdb_is_finite_timestamp)
#define duckdb_list_vector_get_child (::Wendrift::Duck::api().duckdb_list_vector_get_child)
#define duckdb_list_vector_reserve (::Wendrift::Duck::api().duckdb_list_vector_reserve)
#define duckdb_list_vector_set_size (::Wendrift::Duck::api().duckdb_list_vector_set_size)
#define duckdb_open (::Wendrift::Duck::api().duckdb_open)
#define duckdb_open_ext (::Wendrift::Duck::api().duckdb_open_ext)
#define duckdb_prepare (::Wendrift::Duck::api().duckdb_prepare)
#define duckdb_prepare_error (::Wendrift::Duck::api().duckdb_prepare_error)
#define duckdb_query (::Wendrift::Duck::api().duckdb_query)
#define duckdb_query_progress (::Wendrift::Duck::api().duckdb_query_progress)
#define duckdb_register_table_function (::Wendrift::Duck::api().duckdb_register_table_function)
#define duckdb_result_error (::Wendrift::Duck::api().duckdb_result_error)
#define duckdb_result_error_type (::Wendrift::Duck::api().duckdb_result_error_type)
#define duckdb_row_count (::Wendrift::Duck::api().duckdb_row_count)
#define duckdb_rows_changed (::Wendrift::Duck::api().duckdb_rows_changed)
#define duckdb_set_config (::Wendrift::Duck::api().duckdb_set_config)
#define duckdb_string_t_data (::Wendrift::Duck::api().duckdb_string_t_data)
#define duckdb_string_t_length (::Wendrift::Duck::api().duckdb_string_t_length)
#define duckdb_table_description_create (::Wendrift::Duck::api().duckdb_table_description_create)
#define duckdb_table_description_create_ext (::Wendrift::Duck::api().duckdb_table_description_create_ext)
#define duckdb_table_description_destroy (::Wendrift::Duck::api().duckdb_table_description_destroy)
#define duckdb_table_description_error (::Wendrift::Duck::api().duckdb_table_description_error)
#define duckdb_table_function_add_parameter (::Wendrift::Duck::api().duckdb_table_function_add_parameter)
#define duckdb_table_function_set_bind (::Wendrift::Duck::api().duckdb_table_function_set_bind)
#define duckdb_table_function_set_extra_info (::Wendrift::Duck::api().duckdb_table_function_set_extra_info)
#define duckdb_table_function_set_function (::Wendrift::Duck::api().duckdb_table_function_set_function)
#define duckdb_table_function_set_init (::Wendrift::Duck::api().duckdb_table_function_set_init)
#define duckdb_table_function_set_name (::Wendrift::Duck::api().duckdb_table_function_set_name)
#define duckdb_validity_row_is_valid (::Wendrift::Duck::api().duckdb_validity_row_is_valid)
#define duckdb_validity_set_row_invalid (::Wendrift::Duck::api().duckdb_validity_set_row_invalid)
#define duckdb_value_int64 (::Wendrift::Duck::api().duckdb_value_int64)
#define duckdb_value_is_null (::Wendrift::Duck::api().duckdb_value_is_null)
#define duckdb_value_string (::Wendrift::Duck::api().duckdb_value_string)
#define duckdb_vector_assign_string_element_len (::Wendrift::Duck::api().duckdb_vector_assign_string_element_len)
#define duckdb_vector_ensure_validity_writable (::Wendrift::Duck::api().duckdb_vector_ensure_validity_writable)
#define duckdb_vector_get_data (::Wendrift::Duck::api().duckdb_vector_get_data)
#define duckdb_vector_get_validity (::Wendrift::Duck::api().duckdb_vector_get_validity)
#define duckdb_vector_size (::Wendrift::Duck::api().duckdb_vector_size)
// clang-format on
#endif
