#include "assistant/QueryCodeCheck.h"

#include <QUuid>

#include <algorithm>
#include <vector>

#include "database/DBError.h"
#include "database/DatabaseSession.h"

namespace Wendrift {

namespace {

// One round trip over the catalog's indexes. The seeds are what the statement names, each name
// in every schema of the search path (and in the schemas it names); the recursive part follows
// only what running the statement can call. A relation ('c') is read: its views' SELECT rules
// and its row-level-security policies run, and its columns' values ('r') are read. A value read
// runs none of its type's code but the input and output functions: its operators run where the
// statement spells them or has the server compare by itself (IN, BETWEEN, LIKE, CASE, DISTINCT,
// ORDER BY, GROUP BY, set operations, joins by USING, windows, a recursive query's CYCLE), its
// implicit casts wherever
// types are matched. A type the statement builds values of ('t': one it names, by its own name
// or the standard's, such as integer; the ones a rule or policy names; and what those are made
// of) also runs its domain CHECKs and every cast into it. A call of a polymorphic function may
// compare or build values of any type (jsonb_populate_record checks a table row's domains), so
// with one every value read counts as built; the built-in ones that only move or print the
// values of their one polymorphic argument are left out (lead's default or array_append's
// element is matched to the other argument's type, which may build a composite value). Where the statement matches types (COALESCE, CASE, ARRAY, VALUES, GREATEST,
// LEAST, set operations), a string may become a value of a composite type read, a table's row
// or a composite column, so those count as built (a domain read there stays its base type).
// Tables' row types count as built otherwise only where the statement casts. Operators
// count by the names the statement spells and, where it compares by itself, the ones the server
// supplies; an operator added over built-in types wherever it stands, one over another type when
// that type is reached. The server supplies a built-in type's own operators, so one it supplies
// counts over a built-in type only when its other operand is built-in too (citext's ~~ over
// citext and text is not reached by ORDER BY over a text column). Casts added over built-in
// types may apply anywhere. A type's input and output functions are found through the type's
// dependency on them (an index), not by reading every type: in a database of 10,000 tables that
// read took 70–100 ms. `generic` is MATERIALIZED and the lateral `j` (whether a candidate is
// shadowed or yields) fenced with OFFSET 0 because, inlined, the server copies each into every
// place that reads it: the polymorphic-call look-up ran four times and the shadowing look-ups
// twice, and their copies were 35 of the gate's 264 plan nodes, each started on every run.
//
// Beyond that, a relation reaches its inheritance children and partitions, its and their CHECK
// constraints, index expressions, predicates and classes and access methods (what constraint
// exclusion folds and a backend simplifies as it loads them), and a foreign table ('x'); a type
// its range's subtype, difference and canonical functions, its default btree and hash classes
// where the statement compares ('k', their families 'y': sort, hash and in_range support), and,
// where its values are built, its input functions ('i'); a function its planner support and an
// aggregate's support functions. Only what lies outside the built-in catalog goes on: what is
// PostgreSQL's own leads to nothing of an owner's but through the rows added to it, which the
// seeds take (casts, operators, and btree and hash support over built-in types). A row carries
// `cond`, a type it counts only for: a candidate the server takes only for arguments of its own
// type (citext's replace beside pg_catalog's) and support added for a built-in type count only
// where the statement reaches that type.
const char* const kCodeQuery = R"SQL(WITH RECURSIVE
nsp AS (
  SELECT n.oid FROM pg_catalog.pg_namespace n
   WHERE n.nspname = ANY (pg_catalog.current_schemas(true)) OR n.nspname = ANY ($1::pg_catalog.name[])),
types AS (
  SELECT pg_catalog.unnest($1::pg_catalog.name[]) AS name
  UNION SELECT s.typname FROM (VALUES ('int', 'int4'), ('integer', 'int4'), ('smallint', 'int2'), ('bigint', 'int8'),
                                      ('real', 'float4'), ('float', 'float4'), ('float', 'float8'), ('double', 'float8'),
                                      ('decimal', 'numeric'), ('dec', 'numeric'), ('boolean', 'bool'),
                                      ('char', 'bpchar'), ('character', 'bpchar'), ('nchar', 'bpchar'),
                                      ('national', 'bpchar'), ('varying', 'varchar'), ('varying', 'varbit'),
                                      ('time', 'timetz'), ('timestamp', 'timestamptz'))
                       s(word, typname) WHERE s.word = ANY ($1::pg_catalog.name[])),
generic AS MATERIALIZED (
  SELECT EXISTS (
    SELECT 1 FROM pg_catalog.pg_proc p
     WHERE p.proname = ANY ($2::pg_catalog.name[]) AND p.pronamespace IN (SELECT oid FROM nsp)
       AND NOT (p.oid < 16384 AND p.proname = ANY ('{array_agg,json_agg,jsonb_agg,json_agg_strict,jsonb_agg_strict,to_json,to_jsonb,array_to_json,row_to_json,unnest,array_length,cardinality,array_ndims,array_dims,array_lower,array_upper,array_to_string,generate_subscripts,first_value,last_value,nth_value}'::pg_catalog.name[]))
       AND EXISTS (SELECT 1 FROM pg_catalog.pg_type t
                    WHERE (t.oid = ANY (p.proargtypes::pg_catalog.oid[]) OR t.oid = p.prorettype) AND t.typtype = 'p'
                      AND t.typname IN ('anyelement', 'anyarray', 'anynonarray', 'anyenum', 'anyrange', 'anymultirange',
                                        'anycompatible', 'anycompatiblearray', 'anycompatiblenonarray',
                                        'anycompatiblerange', 'anycompatiblemultirange', 'record'))) AS yes),
flags AS (
  SELECT g.yes AS generic,
         g.yes OR $1::pg_catalog.name[] && '{in,between,like,ilike,similar,case,nullif,distinct,order,group,union,intersect,except,partition,window,using,natural,greatest,least,cycle,search}'::pg_catalog.name[] AS compares,
         $1::pg_catalog.name[] && '{coalesce,case,array,values,greatest,least,union,intersect,except}'::pg_catalog.name[] AS unifies,
         g.yes OR $4::bool OR EXISTS (SELECT 1 FROM pg_catalog.pg_type t
                                       WHERE t.typname = ANY ($2::pg_catalog.name[]) AND t.typnamespace IN (SELECT oid FROM nsp)) AS casts,
         $5::pg_catalog.bool AND (g.yes OR pg_catalog.cardinality($3::pg_catalog.name[]) OPERATOR(pg_catalog.>) 0
                                  OR $1::pg_catalog.name[] OPERATOR(pg_catalog.&&) '{in,between,like,ilike,similar,case,nullif,distinct,order,group,union,intersect,except,partition,window,using,natural,greatest,least,cycle,search}'::pg_catalog.name[]) AS reads
    FROM generic g),
ops AS (
  SELECT pg_catalog.unnest($3::pg_catalog.name[]) AS name
  UNION SELECT pg_catalog.unnest('{=,<>,<,>,<=,>=,~~,~~*,!~~,!~~*,~,!~}'::pg_catalog.name[]) FROM flags WHERE compares),
reach(kind, id, cond) AS (
  SELECT 'c'::text, c.oid, 0::pg_catalog.oid
    FROM pg_catalog.unnest($1::pg_catalog.name[]) u(name)
    JOIN pg_catalog.pg_class c ON c.relname OPERATOR(pg_catalog.=) u.name
   WHERE c.relnamespace IN (SELECT oid FROM nsp)
  UNION
  SELECT 't', t.oid, 0 FROM pg_catalog.pg_type t
   WHERE t.typname IN (SELECT name FROM types) AND t.typnamespace IN (SELECT oid FROM nsp)
     AND (t.typrelid = 0 OR (SELECT casts FROM flags)
          OR EXISTS (SELECT 1 FROM pg_catalog.pg_class c WHERE c.oid = t.typrelid AND c.relkind = 'c'))
  UNION
  SELECT DISTINCT 'f', p.oid, w.cond
    FROM ROWS FROM (pg_catalog.unnest($6::pg_catalog.name[]), pg_catalog.unnest($7::pg_catalog.int4[])) c(name, n)
    JOIN pg_catalog.pg_proc p ON p.proname OPERATOR(pg_catalog.=) c.name
   CROSS JOIN LATERAL (SELECT %SHADOWED% AS shadowed, %YIELDS% AS yields OFFSET 0) j
   CROSS JOIN LATERAL (
     SELECT 0::pg_catalog.oid AS cond WHERE NOT j.shadowed AND NOT j.yields
     UNION ALL
     SELECT a.t FROM pg_catalog.unnest(p.proargtypes::pg_catalog.oid[]) a(t)
      WHERE j.yields AND NOT j.shadowed AND a.t OPERATOR(pg_catalog.>=) 16384) w
   WHERE p.pronamespace IN (SELECT oid FROM nsp)
     AND (c.n OPERATOR(pg_catalog.<) 0
          OR (c.n OPERATOR(pg_catalog.<=) p.pronargs
              AND c.n OPERATOR(pg_catalog.>=) (p.pronargs OPERATOR(pg_catalog.-) p.pronargdefaults))
          OR (p.provariadic OPERATOR(pg_catalog.<>) 0 AND c.n OPERATOR(pg_catalog.>=) (p.pronargs OPERATOR(pg_catalog.-) 1)))
  UNION
  SELECT 'o', o.oid, 0 FROM pg_catalog.pg_operator o
   WHERE o.oid >= 16384 AND o.oprname IN (SELECT name FROM ops) AND o.oprnamespace IN (SELECT oid FROM nsp)
     AND o.oprleft < 16384 AND o.oprright < 16384
  UNION
  SELECT 'o', o.oid, 0 FROM pg_catalog.pg_operator o
   WHERE o.oid OPERATOR(pg_catalog.>=) 16384 AND o.oprname OPERATOR(pg_catalog.=) ANY ($3::pg_catalog.name[])
     AND o.oprnamespace OPERATOR(pg_catalog.=) ANY (ARRAY(SELECT oid FROM nsp))
     AND (o.oprleft OPERATOR(pg_catalog.>=) 16384 OR o.oprright OPERATOR(pg_catalog.>=) 16384)
     AND NOT %OPYIELDS%
  UNION
  SELECT 'f', k.castfunc, 0 FROM pg_catalog.pg_cast k
   WHERE k.oid >= 16384 AND k.castfunc <> 0 AND k.castsource < 16384 AND k.casttarget < 16384
  UNION
  SELECT 'f', p.amproc, p.amproclefttype FROM pg_catalog.pg_amproc p CROSS JOIN flags x
   WHERE (x.compares OR pg_catalog.cardinality($3::pg_catalog.name[]) OPERATOR(pg_catalog.>) 0)
     AND p.oid OPERATOR(pg_catalog.>=) 16384 AND p.amproclefttype OPERATOR(pg_catalog.<) 16384
     AND p.amprocrighttype OPERATOR(pg_catalog.<) 16384
     AND EXISTS (SELECT 1 FROM pg_catalog.pg_opfamily f
                  WHERE f.oid OPERATOR(pg_catalog.=) p.amprocfamily AND f.opfmethod OPERATOR(pg_catalog.=) ANY ('{403,405}'::pg_catalog.oid[]))
  UNION
  SELECT 'o', p.amopopr, p.amoplefttype FROM pg_catalog.pg_amop p CROSS JOIN flags x
   WHERE (x.compares OR pg_catalog.cardinality($3::pg_catalog.name[]) OPERATOR(pg_catalog.>) 0)
     AND p.oid OPERATOR(pg_catalog.>=) 16384 AND p.amopopr OPERATOR(pg_catalog.>=) 16384
     AND p.amoplefttype OPERATOR(pg_catalog.<) 16384 AND p.amoprighttype OPERATOR(pg_catalog.<) 16384
     AND p.amopmethod OPERATOR(pg_catalog.=) ANY ('{403,405}'::pg_catalog.oid[])
  UNION
  SELECT e.kind, e.id, r.cond FROM reach r CROSS JOIN flags x CROSS JOIN LATERAL (
    SELECT %KIND% AS kind,
           d.refobjid AS id
      FROM pg_catalog.pg_rewrite w
      JOIN pg_catalog.pg_depend d ON d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass AND d.objid = w.oid
     WHERE r.kind = 'c' AND w.ev_class = r.id AND w.ev_type = '1'
    UNION ALL
    SELECT %KIND%,
           d.refobjid
      FROM pg_catalog.pg_policy p
      JOIN pg_catalog.pg_depend d ON d.classid = 'pg_catalog.pg_policy'::pg_catalog.regclass AND d.objid = p.oid
     WHERE r.kind = 'c' AND p.polrelid = r.id AND p.polcmd IN ('r', '*')
    UNION ALL
    SELECT 'r', a.atttypid FROM pg_catalog.pg_attribute a
     WHERE r.kind = 'c' AND a.attrelid = r.id AND a.attnum > 0 AND NOT a.attisdropped
    UNION ALL
    SELECT 't', r.id WHERE r.kind = 'r' AND (x.generic OR x.reads)
    UNION ALL
    SELECT 't', t.oid FROM pg_catalog.pg_type t WHERE r.kind = 'r' AND x.unifies AND t.oid = r.id AND t.typrelid <> 0
    UNION ALL
    SELECT 't', c.reltype FROM pg_catalog.pg_class c WHERE r.kind = 'c' AND x.unifies AND c.oid = r.id AND c.reltype <> 0
    UNION ALL
    SELECT r.kind, t.typbasetype FROM pg_catalog.pg_type t WHERE r.kind IN ('t', 'r') AND t.oid = r.id AND t.typbasetype <> 0
    UNION ALL
    SELECT r.kind, t.typelem FROM pg_catalog.pg_type t WHERE r.kind IN ('t', 'r') AND t.oid = r.id AND t.typelem <> 0
    UNION ALL
    SELECT r.kind, a.atttypid FROM pg_catalog.pg_type t
      JOIN pg_catalog.pg_attribute a ON a.attrelid = t.typrelid AND a.attnum > 0 AND NOT a.attisdropped
     WHERE r.kind IN ('t', 'r') AND t.oid = r.id AND t.typrelid <> 0
    UNION ALL
    SELECT %KIND%,
           d.refobjid
      FROM pg_catalog.pg_constraint k
      JOIN pg_catalog.pg_depend d ON d.classid = 'pg_catalog.pg_constraint'::pg_catalog.regclass AND d.objid = k.oid
     WHERE r.kind = 't' AND k.contypid = r.id
    UNION ALL
    SELECT 'f', k.castfunc FROM pg_catalog.pg_cast k
     WHERE r.kind IN ('t', 'r') AND k.oid >= 16384 AND k.castfunc <> 0
       AND ((k.casttarget = r.id AND (r.kind = 't' OR k.castcontext = 'i'))
            OR (k.castsource = r.id AND k.castcontext = 'i'))
    UNION ALL
    SELECT 'o', o.oid FROM pg_catalog.pg_operator o
     WHERE r.kind IN ('t', 'r') AND o.oid >= 16384 AND (o.oprleft = r.id OR o.oprright = r.id)
       AND o.oprname IN (SELECT name FROM ops)
       AND (r.id >= 16384 OR (o.oprleft < 16384 AND o.oprright < 16384))
    UNION ALL
    SELECT 'f', f.id FROM pg_catalog.pg_operator o
     CROSS JOIN LATERAL (VALUES (o.oprcode::pg_catalog.oid), (o.oprrest::pg_catalog.oid), (o.oprjoin::pg_catalog.oid)) f(id)
     WHERE r.kind = 'o' AND o.oid = r.id AND f.id <> 0
    UNION ALL
    SELECT 'y', p.amopfamily FROM pg_catalog.pg_amop p
     WHERE r.kind OPERATOR(pg_catalog.=) 'o' AND p.amopopr OPERATOR(pg_catalog.=) r.id
       AND p.amopmethod OPERATOR(pg_catalog.=) ANY ('{403,405}'::pg_catalog.oid[]) AND p.amopfamily OPERATOR(pg_catalog.>=) 16384
    UNION ALL
    SELECT 'c', i.inhrelid FROM pg_catalog.pg_inherits i
     WHERE r.kind OPERATOR(pg_catalog.=) 'c' AND i.inhparent OPERATOR(pg_catalog.=) r.id
    UNION ALL
    SELECT %KIND%,
           d.refobjid
      FROM pg_catalog.pg_constraint k
      JOIN pg_catalog.pg_depend d ON d.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_constraint'::pg_catalog.regclass
                                 AND d.objid OPERATOR(pg_catalog.=) k.oid
     WHERE r.kind OPERATOR(pg_catalog.=) 'c' AND k.conrelid OPERATOR(pg_catalog.=) r.id AND k.contype OPERATOR(pg_catalog.=) 'c'
    UNION ALL
    SELECT %KIND%,
           d.refobjid
      FROM pg_catalog.pg_index i
      JOIN pg_catalog.pg_depend d ON d.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_class'::pg_catalog.regclass
                                 AND d.objid OPERATOR(pg_catalog.=) i.indexrelid
     WHERE r.kind OPERATOR(pg_catalog.=) 'c' AND i.indrelid OPERATOR(pg_catalog.=) r.id
    UNION ALL
    SELECT 'f', a.amhandler::pg_catalog.oid FROM pg_catalog.pg_class c
      JOIN pg_catalog.pg_am a ON a.oid OPERATOR(pg_catalog.=) c.relam
     WHERE r.kind OPERATOR(pg_catalog.=) 'c' AND c.oid OPERATOR(pg_catalog.=) r.id
    UNION ALL
    SELECT 'f', a.amhandler::pg_catalog.oid FROM pg_catalog.pg_index i
      JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) i.indexrelid
      JOIN pg_catalog.pg_am a ON a.oid OPERATOR(pg_catalog.=) c.relam
     WHERE r.kind OPERATOR(pg_catalog.=) 'c' AND i.indrelid OPERATOR(pg_catalog.=) r.id
    UNION ALL
    SELECT 'k', pc.id FROM pg_catalog.pg_partitioned_table pt
     CROSS JOIN LATERAL pg_catalog.unnest(pt.partclass::pg_catalog.oid[]) pc(id)
     WHERE r.kind OPERATOR(pg_catalog.=) 'c' AND pt.partrelid OPERATOR(pg_catalog.=) r.id
    UNION ALL
    SELECT 'x', c.oid FROM pg_catalog.pg_class c
     WHERE r.kind OPERATOR(pg_catalog.=) 'c' AND c.oid OPERATOR(pg_catalog.=) r.id AND c.relkind OPERATOR(pg_catalog.=) 'f'
    UNION ALL
    SELECT CASE WHEN v.kind OPERATOR(pg_catalog.=) 's' THEN r.kind ELSE v.kind END, v.id FROM pg_catalog.pg_range g
     CROSS JOIN LATERAL (VALUES ('s', g.rngsubtype::pg_catalog.oid), ('f', g.rngsubdiff::pg_catalog.oid),
                                ('f', g.rngcanonical::pg_catalog.oid), ('k', g.rngsubopc::pg_catalog.oid)) v(kind, id)
     WHERE r.kind OPERATOR(pg_catalog.=) ANY ('{t,r}'::pg_catalog.text[]) AND g.rngtypid OPERATOR(pg_catalog.=) r.id
       AND v.id OPERATOR(pg_catalog.<>) 0
    UNION ALL
    SELECT r.kind, g.rngtypid::pg_catalog.oid FROM pg_catalog.pg_range g
     WHERE r.kind OPERATOR(pg_catalog.=) ANY ('{t,r}'::pg_catalog.text[]) AND g.rngmultitypid OPERATOR(pg_catalog.=) r.id
    UNION ALL
    SELECT 'k', c.oid FROM pg_catalog.pg_opclass c
     WHERE r.kind OPERATOR(pg_catalog.=) ANY ('{t,r}'::pg_catalog.text[]) AND x.compares AND c.opcdefault
       AND c.opcintype OPERATOR(pg_catalog.=) r.id AND c.opcmethod OPERATOR(pg_catalog.=) ANY ('{403,405}'::pg_catalog.oid[])
    UNION ALL
    SELECT 'i', v.id FROM pg_catalog.pg_type t
     CROSS JOIN LATERAL (VALUES (t.typinput::pg_catalog.oid), (t.typreceive::pg_catalog.oid), (t.typmodin::pg_catalog.oid)) v(id)
     WHERE r.kind OPERATOR(pg_catalog.=) 't' AND t.oid OPERATOR(pg_catalog.=) r.id AND v.id OPERATOR(pg_catalog.>=) 16384
    UNION ALL
    SELECT 'y', c.opcfamily FROM pg_catalog.pg_opclass c
     WHERE r.kind OPERATOR(pg_catalog.=) 'k' AND c.oid OPERATOR(pg_catalog.=) r.id AND c.oid OPERATOR(pg_catalog.>=) 16384
    UNION ALL
    SELECT 'f', p.amproc::pg_catalog.oid FROM pg_catalog.pg_amproc p
     WHERE r.kind OPERATOR(pg_catalog.=) 'y' AND p.amprocfamily OPERATOR(pg_catalog.=) r.id
       AND p.amproc OPERATOR(pg_catalog.>=) 16384
    UNION ALL
    SELECT 'o', p.amopopr FROM pg_catalog.pg_amop p
     WHERE r.kind OPERATOR(pg_catalog.=) 'y' AND p.amopfamily OPERATOR(pg_catalog.=) r.id AND p.amopopr OPERATOR(pg_catalog.>=) 16384
    UNION ALL
    SELECT 'f', p.prosupport::pg_catalog.oid FROM pg_catalog.pg_proc p
     WHERE r.kind OPERATOR(pg_catalog.=) 'f' AND p.oid OPERATOR(pg_catalog.=) r.id
       AND p.prosupport OPERATOR(pg_catalog.>=) 16384
    UNION ALL
    SELECT 'r', p.prorettype FROM pg_catalog.pg_proc p
     WHERE r.kind OPERATOR(pg_catalog.=) 'f' AND p.oid OPERATOR(pg_catalog.=) r.id
       AND p.proname OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.name[])
    UNION ALL
    SELECT v.kind, v.id FROM pg_catalog.pg_aggregate a
     CROSS JOIN LATERAL (VALUES ('f', a.aggtransfn::pg_catalog.oid), ('f', a.aggfinalfn::pg_catalog.oid),
                                ('f', a.aggcombinefn::pg_catalog.oid), ('f', a.aggserialfn::pg_catalog.oid),
                                ('f', a.aggdeserialfn::pg_catalog.oid), ('f', a.aggmtransfn::pg_catalog.oid),
                                ('f', a.aggminvtransfn::pg_catalog.oid), ('f', a.aggmfinalfn::pg_catalog.oid),
                                ('o', a.aggsortop::pg_catalog.oid),
                                ('i', (SELECT t.typinput FROM pg_catalog.pg_type t WHERE t.oid OPERATOR(pg_catalog.=) a.aggtranstype)::pg_catalog.oid),
                                ('i', (SELECT t.typinput FROM pg_catalog.pg_type t WHERE t.oid OPERATOR(pg_catalog.=) a.aggmtranstype)::pg_catalog.oid)) v(kind, id)
     WHERE r.kind OPERATOR(pg_catalog.=) 'f' AND a.aggfnoid OPERATOR(pg_catalog.=) r.id
       AND v.id OPERATOR(pg_catalog.>=) 16384
  ) e WHERE e.kind IS NOT NULL),
built AS (
  SELECT r.id FROM reach r WHERE r.kind OPERATOR(pg_catalog.=) ANY ('{t,r}'::pg_catalog.text[]) AND r.cond OPERATOR(pg_catalog.=) 0),
built2 AS (
  SELECT r.id FROM reach r
   WHERE r.kind OPERATOR(pg_catalog.=) ANY ('{t,r}'::pg_catalog.text[])
     AND (r.cond OPERATOR(pg_catalog.=) 0 OR r.cond OPERATOR(pg_catalog.=) ANY (ARRAY(SELECT id FROM built)))),
live AS (
  SELECT r.kind, r.id FROM reach r
   WHERE r.cond OPERATOR(pg_catalog.=) 0 OR r.cond OPERATOR(pg_catalog.=) ANY (ARRAY(SELECT id FROM built2)))
SELECT DISTINCT 'code'::pg_catalog.text,
       n.nspname::pg_catalog.text OPERATOR(pg_catalog.||) '.' OPERATOR(pg_catalog.||) p.proname::pg_catalog.text
         OPERATOR(pg_catalog.||) '(' OPERATOR(pg_catalog.||) pg_catalog.oidvectortypes(p.proargtypes) OPERATOR(pg_catalog.||) ')'
  FROM live r
  JOIN pg_catalog.pg_proc p ON p.oid = r.id
  JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
 WHERE r.kind OPERATOR(pg_catalog.=) ANY ('{f,i}'::pg_catalog.text[]) AND p.oid >= 16384
   AND (r.kind OPERATOR(pg_catalog.=) 'i' OR NOT EXISTS (SELECT 1 FROM pg_catalog.pg_depend d
                     JOIN pg_catalog.pg_type t ON t.oid = d.objid
                    WHERE d.refclassid = 'pg_catalog.pg_proc'::pg_catalog.regclass AND d.refobjid = p.oid
                      AND d.classid = 'pg_catalog.pg_type'::pg_catalog.regclass
                      AND p.oid IN (t.typinput::pg_catalog.oid, t.typoutput::pg_catalog.oid, t.typreceive::pg_catalog.oid,
                                    t.typsend::pg_catalog.oid, t.typmodin::pg_catalog.oid, t.typmodout::pg_catalog.oid,
                                    t.typanalyze::pg_catalog.oid)))
UNION
SELECT 'foreign',
       'foreign table ' OPERATOR(pg_catalog.||) n.nspname::pg_catalog.text OPERATOR(pg_catalog.||) '.'
         OPERATOR(pg_catalog.||) c.relname::pg_catalog.text OPERATOR(pg_catalog.||) ' via '
         OPERATOR(pg_catalog.||) w.fdwname::pg_catalog.text OPERATOR(pg_catalog.||) ' on server '
         OPERATOR(pg_catalog.||) s.srvname::pg_catalog.text
         OPERATOR(pg_catalog.||) COALESCE(' (' OPERATOR(pg_catalog.||)
              pg_catalog.array_to_string(s.srvoptions OPERATOR(pg_catalog.||) f.ftoptions, ', ') OPERATOR(pg_catalog.||) ')', '')
  FROM live r
  JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) r.id
  JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace
  JOIN pg_catalog.pg_foreign_table f ON f.ftrelid OPERATOR(pg_catalog.=) c.oid
  JOIN pg_catalog.pg_foreign_server s ON s.oid OPERATOR(pg_catalog.=) f.ftserver
  JOIN pg_catalog.pg_foreign_data_wrapper w ON w.oid OPERATOR(pg_catalog.=) s.srvfdw
 WHERE r.kind OPERATOR(pg_catalog.=) 'x'
 ORDER BY 1, 2)SQL";

// What a dependency reaches, by the catalog it lives in; other catalogs reach nothing here.
const char* const kReachedKind = "CASE d.refclassid WHEN 'pg_catalog.pg_class'::pg_catalog.regclass THEN 'c' "
                                 "WHEN 'pg_catalog.pg_type'::pg_catalog.regclass THEN 't' "
                                 "WHEN 'pg_catalog.pg_proc'::pg_catalog.regclass THEN 'f' "
                                 "WHEN 'pg_catalog.pg_operator'::pg_catalog.regclass THEN 'o' "
                                 "WHEN 'pg_catalog.pg_opclass'::pg_catalog.regclass THEN 'k' "
                                 "WHEN 'pg_catalog.pg_opfamily'::pg_catalog.regclass THEN 'y' END";

// Whether the session may run an anonymous plpgsql block (QueryPlanCheck bounds the plan's reply
// with one), and just-in-time compilation off for the transaction, its setting kept to go back
// to; servers without the setting keep none.
const char* const kBeforeCodeQuery =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_language l WHERE l.lanname = 'plpgsql' "
    "AND pg_catalog.has_language_privilege(l.oid, 'USAGE')), "
    "CASE WHEN pg_catalog.current_setting('jit', true) IS NOT NULL THEN "
    "pg_catalog.set_config('wendrift.road_jit', pg_catalog.current_setting('jit', true), true) END, "
    "CASE WHEN pg_catalog.current_setting('jit', true) IS NOT NULL THEN pg_catalog.set_config('jit', 'off', true) END";
// Sequential scans off while the catalog queries are planned, the setting kept to go back to. The
// catalogs are small where the plan is first made, so the planner would scan pg_constraint and
// pg_opclass whole for each object the closure reaches; with the indexes the closure of a 10 KB
// statement over 40 tables takes a third of the time (about 5 ms, not 15), and a cached plan
// stays right as the catalog grows. Plans choose only how rows are found, never which.
// The working memory is small while they run, kept to go back to as well: the recursive union's
// hash table starts at the planner's estimate of the closure (hundreds of thousands of rows)
// capped by the working memory, and clearing megabytes of it was 3 ms of every run, even of
// SELECT 1's; the table grows as the closure does, so a small start changes no answer.
const char* const kIndexedPlans =
    ", pg_catalog.set_config('wendrift.road_seqscan', pg_catalog.current_setting('enable_seqscan'), true), "
    "pg_catalog.set_config('enable_seqscan', 'off', true), "
    "pg_catalog.set_config('wendrift.road_work_mem', pg_catalog.current_setting('work_mem'), true), "
    "pg_catalog.set_config('work_mem', '256kB', true)";
// On a session that keeps the catalog queries prepared, also their one generic plan from the first
// run on: planning them costs about 4 ms, a run of the generic plan well under one (the server
// would otherwise plan anew for the first five runs).
const char* const kGenericPlans =
    ", CASE WHEN pg_catalog.current_setting('plan_cache_mode', true) IS NOT NULL THEN "
    "pg_catalog.set_config('wendrift.road_plans', pg_catalog.current_setting('plan_cache_mode', true), true) END, "
    "CASE WHEN pg_catalog.current_setting('plan_cache_mode', true) IS NOT NULL THEN "
    "pg_catalog.set_config('plan_cache_mode', 'force_generic_plan', true) END";
const char* const kAfterCodeQuery =
    "SELECT CASE WHEN pg_catalog.current_setting('wendrift.road_jit', true) <> '' THEN "
    "pg_catalog.set_config('jit', pg_catalog.current_setting('wendrift.road_jit', true), true) END, "
    "CASE WHEN pg_catalog.current_setting('wendrift.road_plans', true) <> '' THEN "
    "pg_catalog.set_config('plan_cache_mode', pg_catalog.current_setting('wendrift.road_plans', true), true) END, "
    "CASE WHEN pg_catalog.current_setting('wendrift.road_seqscan', true) <> '' THEN "
    "pg_catalog.set_config('enable_seqscan', pg_catalog.current_setting('wendrift.road_seqscan', true), true) END, "
    "CASE WHEN pg_catalog.current_setting('wendrift.road_work_mem', true) <> '' THEN "
    "pg_catalog.set_config('work_mem', pg_catalog.current_setting('wendrift.road_work_mem', true), true) END";

// The gate's forms of the statements around the catalog query. The gate fails (a division by
// zero, from catalog facts alone) where the plan can't be bounded on the server, and where the
// statement reaches code outside the set that runs unasked ($8, the names of Code::key); every
// name and operator is the catalog's own.
const char* const kGateBefore =
    "SELECT 1 OPERATOR(pg_catalog./) CASE WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_language l "
    "WHERE l.lanname OPERATOR(pg_catalog.=) 'plpgsql' AND pg_catalog.has_language_privilege(l.oid, 'USAGE')) "
    "THEN 1 ELSE 0 END, "
    "CASE WHEN pg_catalog.current_setting('jit', true) IS NOT NULL THEN "
    "pg_catalog.set_config('wendrift.road_jit', pg_catalog.current_setting('jit', true), true) END, "
    "CASE WHEN pg_catalog.current_setting('jit', true) IS NOT NULL THEN pg_catalog.set_config('jit', 'off', true) END";
const char* const kGateHead = "SELECT g.kind, g.key FROM (";
const char* const kGateTail =
    ") g(kind, key) WHERE 1 OPERATOR(pg_catalog./) CASE WHEN g.key OPERATOR(pg_catalog.=) ANY ($8::pg_catalog.text[]) "
    "THEN 1 ELSE 0 END OPERATOR(pg_catalog.=) 1";
// The gate's pipeline runs inside this savepoint, so that a closed gate leaves the transaction
// as it was.
const char* const kGateSavepoint = "wendrift_road_gate";

// The name one of the road's own statements is kept prepared under: this process's own, so that
// no statement a connection's setup SQL prepares can be taken for it.
QString keptName(const QString& purpose) {
  static const QString suffix = QUuid::createUuid().toString(QUuid::Id128).left(12);
  return QStringLiteral("wendrift_road_") + purpose + u'_' + suffix;
}

// The road's statements of fixed text around the catalog queries are kept prepared too: parsed
// and planned once, not on every run.
DatabaseSession::OwnStatement roadKept(DatabaseSession::OwnStatement statement, const QString& name) {
  statement.keptAs = name;
  return statement;
}

DatabaseSession::OwnStatement enterKeptPath() {
  static const QString name = keptName(QStringLiteral("enter"));
  return roadKept(QueryPlanCheck::enterOwnPath(), name);
}

DatabaseSession::OwnStatement leaveKeptPath() {
  static const QString name = keptName(QStringLiteral("leave"));
  return roadKept(QueryPlanCheck::leaveOwnPath(), name);
}

// The statement before the catalog queries (kBeforeCodeQuery or the gate's kGateBefore), with
// sequential scans off and, on a session that keeps statements, generic plans; kept prepared
// there, its text then fixed.
DatabaseSession::OwnStatement beforeCodeQuery(const DatabaseSession& session, const char* head, bool gate) {
  QString sql = QString::fromUtf8(head) + QString::fromUtf8(kIndexedPlans);
  if (!session.keepsStatements()) return {sql, {}, {}, gate};
  static const QString checkName = keptName(QStringLiteral("before"));
  static const QString gateName = keptName(QStringLiteral("gate_before"));
  return {sql + QString::fromUtf8(kGenericPlans), {}, gate ? gateName : checkName, gate};
}

DatabaseSession::OwnStatement afterCodeQuery() {
  static const QString name = keptName(QStringLiteral("after"));
  return roadKept({QString::fromUtf8(kAfterCodeQuery), {}}, name);
}

ReadOnlyQueryVerdict refusedCode(const QString& message) {
  return ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Denied{message}};
}

ReadOnlyQueryVerdict changedWhileAsked() { return refusedCode(QString::fromUtf8(QueryCodeCheck::kChangedWhileAsked)); }

}  // namespace

QString QueryCodeCheck::catalogQuery() {
  // Run on the road's own path (QueryPlanCheck::enterOwnPath): names resolve as on the session's.
  static const QString query = QueryPlanCheck::onSessionSchemas([] {
    // Where a name's schema stands in the search path, and whether the statement spells it (a
    // qualified call sees that schema's functions alone).
    const auto position = [](const QString& schema) {
      return QStringLiteral("pg_catalog.array_position(pg_catalog.current_schemas(true), (SELECT n.nspname FROM "
                            "pg_catalog.pg_namespace n WHERE n.oid OPERATOR(pg_catalog.=) %1))")
          .arg(schema);
    };
    const auto spelled = [](const QString& schema) {
      return QStringLiteral("(SELECT n.nspname FROM pg_catalog.pg_namespace n WHERE n.oid OPERATOR(pg_catalog.=) %1) "
                            "OPERATOR(pg_catalog.=) ANY ($1::pg_catalog.name[])")
          .arg(schema);
    };
    // Whether an argument of type `mine` is read as `theirs` wherever the call's value is not of
    // `mine` itself: the same type, or a type of the same category that is not preferred where
    // `theirs` is (a string literal goes to text, not citext) and that nothing converts into
    // implicitly.
    const auto givesWay = [](const QString& mine, const QString& theirs) {
      return QStringLiteral(
                 "(%1 OPERATOR(pg_catalog.=) %2 OR (%1 OPERATOR(pg_catalog.>=) 16384 "
                 "AND EXISTS (SELECT 1 FROM pg_catalog.pg_type mt, pg_catalog.pg_type bt "
                 "WHERE mt.oid OPERATOR(pg_catalog.=) %1 AND bt.oid OPERATOR(pg_catalog.=) %2 AND bt.typispreferred "
                 "AND NOT mt.typispreferred AND mt.typcategory OPERATOR(pg_catalog.=) bt.typcategory "
                 "AND mt.typtype OPERATOR(pg_catalog.<>) 'p') "
                 "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_cast k WHERE k.casttarget OPERATOR(pg_catalog.=) %1 "
                 "AND k.castcontext OPERATOR(pg_catalog.=) 'i')))")
          .arg(mine, theirs);
    };
    // A candidate the server never takes while a built-in one of the same name and arguments
    // stands before it in the search path.
    const QString shadowed =
        QStringLiteral("(p.oid OPERATOR(pg_catalog.>=) 16384 AND NOT %1 AND EXISTS (SELECT 1 FROM pg_catalog.pg_proc b "
                       "WHERE b.proname OPERATOR(pg_catalog.=) p.proname AND b.oid OPERATOR(pg_catalog.<) 16384 "
                       "AND b.proargtypes OPERATOR(pg_catalog.=) p.proargtypes AND %2 OPERATOR(pg_catalog.<) %3))")
            .arg(spelled(QStringLiteral("p.pronamespace")), position(QStringLiteral("b.pronamespace")),
                 position(QStringLiteral("p.pronamespace")));
    // A candidate the server takes only for arguments of its own types (citext's replace for a
    // citext value, pg_catalog's for text and literals): a built-in one of the same name takes
    // every other argument list.
    const QString yields =
        QStringLiteral("(p.oid OPERATOR(pg_catalog.>=) 16384 AND NOT %1 AND p.provariadic OPERATOR(pg_catalog.=) 0 "
                       "AND p.pronargdefaults OPERATOR(pg_catalog.=) 0 AND EXISTS (SELECT 1 FROM pg_catalog.pg_proc b "
                       "WHERE b.proname OPERATOR(pg_catalog.=) p.proname AND b.oid OPERATOR(pg_catalog.<) 16384 "
                       "AND b.pronargs OPERATOR(pg_catalog.=) p.pronargs "
                       "AND b.pronamespace OPERATOR(pg_catalog.=) ANY (ARRAY(SELECT oid FROM nsp)) "
                       "AND b.proargtypes OPERATOR(pg_catalog.<>) p.proargtypes "
                       "AND NOT EXISTS (SELECT 1 FROM ROWS FROM (pg_catalog.unnest(p.proargtypes::pg_catalog.oid[]), "
                       "pg_catalog.unnest(b.proargtypes::pg_catalog.oid[])) u(mine, theirs) WHERE NOT %2)))")
            .arg(spelled(QStringLiteral("p.pronamespace")), givesWay(QStringLiteral("u.mine"), QStringLiteral("u.theirs")));
    // Where a built-in operator of the name is there, a spelled one over other types is taken
    // only for values of those types (which then reach it): a literal goes to the built-in one
    // (text's ~ for 'a' ~ 'b'), unless such a type is preferred or something converts into it.
    const auto plainType = [](const QString& type) {
      return QStringLiteral("(%1 OPERATOR(pg_catalog.<) 16384 OR (NOT EXISTS (SELECT 1 FROM pg_catalog.pg_type t "
                            "WHERE t.oid OPERATOR(pg_catalog.=) %1 AND t.typispreferred) "
                            "AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_cast k WHERE k.casttarget OPERATOR(pg_catalog.=) %1 "
                            "AND k.castcontext OPERATOR(pg_catalog.=) 'i')))")
          .arg(type);
    };
    const QString operatorYields =
        QStringLiteral("(NOT %1 AND %2 AND %3 AND EXISTS (SELECT 1 FROM pg_catalog.pg_operator b "
                       "WHERE b.oprname OPERATOR(pg_catalog.=) o.oprname AND b.oid OPERATOR(pg_catalog.<) 16384 "
                       "AND b.oprkind OPERATOR(pg_catalog.=) o.oprkind))")
            .arg(spelled(QStringLiteral("o.oprnamespace")), plainType(QStringLiteral("o.oprleft")),
                 plainType(QStringLiteral("o.oprright")));
    return QString::fromUtf8(kCodeQuery)
        .replace(QStringLiteral("%KIND%"), QString::fromUtf8(kReachedKind))
        .replace(QStringLiteral("%SHADOWED%"), shadowed)
        .replace(QStringLiteral("%YIELDS%"), yields)
        .replace(QStringLiteral("%OPYIELDS%"), operatorYields);
  }());
  return query;
}

QueryCodeCheck::Judgement QueryCodeCheck::decide(const QList<Code>& reached, const QueryPlanCheck::Rules& rules,
                                                 const QSet<QString>& textAsks) {
  Judgement out{ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{textAsks}}, {}, false, {}};
  if (reached.isEmpty()) return out;
  QList<Code> sorted = reached;
  std::sort(sorted.begin(), sorted.end(), [](const Code& a, const Code& b) { return a.key < b.key; });
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const auto refused = [](const QString& message) { return Judgement{refusedCode(message), {}, false, {}}; };
  if (QueryPlanCheck::anyTableDenied(rules)) {
    // A foreign table is named first: it is what the user most needs to hear of.
    const auto foreign = std::find_if(sorted.cbegin(), sorted.cend(), [](const Code& code) { return code.foreign; });
    const Code& first = foreign != sorted.cend() ? *foreign : sorted.first();
    return refused(QStringLiteral("run_query can't ") + (first.foreign ? QStringLiteral("read ") : QStringLiteral("run ")) +
                   first.key + QStringLiteral(" on this connection — it is ") +
                   QString::fromUtf8(first.foreign ? kForeignWarning : kCodeWarning) +
                   QStringLiteral(", and access to some tables is turned off."));
  }
  QSet<QString> asks = textAsks;
  for (const Code& code : std::as_const(sorted)) {
    const ToolPermission level = ReadOnlyQueryGuard::levelOf(code.key, ToolPermission::ask, rules.tableRules);
    if (level == ToolPermission::deny)
      return refused(QStringLiteral("run_query can't run ") + code.key +
                     QStringLiteral(" — it is turned off for this connection."));
    // A foreign table is asked every time, whatever its rule says.
    if (level == ToolPermission::ask || code.foreign) {
      asks.insert(code.key);
      out.codeAsks.insert(code.key);
    }
  }
  out.verdict = ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{asks}};
  return out;
}

namespace {

std::vector<SQLValue> catalogBinds(const ReadOnlyQueryGuard::NamedObjects& named) {
  std::vector<SQLValue> binds;
  binds.push_back(SQLValue::text(QueryPlanCheck::arrayLiteral(named.names)));
  binds.push_back(SQLValue::text(QueryPlanCheck::arrayLiteral(named.calls)));
  binds.push_back(SQLValue::text(QueryPlanCheck::arrayLiteral(named.operators)));
  binds.push_back(SQLValue::text(named.casts ? QStringLiteral("t") : QStringLiteral("f")));
  binds.push_back(SQLValue::text(named.literals ? QStringLiteral("t") : QStringLiteral("f")));
  binds.push_back(SQLValue::text(QueryPlanCheck::arrayLiteral(named.shapedCalls)));
  QStringList arities;
  for (const int arity : named.arities) arities.append(QString::number(arity));
  binds.push_back(SQLValue::text(u'{' + arities.join(u',') + u'}'));
  return binds;
}

QStringList spelledNames(const ReadOnlyQueryGuard::NamedObjects& named) {
  QStringList spelled = named.names + named.calls;
  spelled.removeDuplicates();
  return spelled;
}

DatabaseSession::OwnStatement namedFactsStatement(const QStringList& spelled) {
  static const QString factsName = keptName(QStringLiteral("facts"));
  return {QueryPlanCheck::namedFactsQuery(), {SQLValue::text(QueryPlanCheck::arrayLiteral(spelled))}, factsName};
}

QueryPlanCheck::Catalog factsOf(const QueryResult& answer, const QStringList& spelled) {
  QueryPlanCheck::Catalog facts = QueryPlanCheck::parseCatalog(answer.rows);
  facts.coveredNames = QSet<QString>(spelled.cbegin(), spelled.cend());
  return facts;
}

QList<QueryCodeCheck::Code> reachedIn(const QueryResult& answer) {
  QList<QueryCodeCheck::Code> reached;
  for (const QStringList& row : answer.rows)
    if (row.size() >= 2) reached.append({row[1], row[0] == u"foreign"});
  return reached;
}

// The functions the catalog's check reached, for the plan check.
QSet<QString> judgedCodeOf(const QList<QueryCodeCheck::Code>& reached) {
  QSet<QString> out;
  for (const QueryCodeCheck::Code& code : reached)
    if (!code.foreign) out.insert(code.key);
  return out;
}

// A session whose statement reaches code or a foreign table may keep state no reset clears.
void markReached(DatabaseSession& session, const QList<QueryCodeCheck::Code>& reached) {
  if (!reached.isEmpty()) session.reusable = false;
}

}  // namespace

WendriftKit::Task<QueryCodeCheck::Judgement> QueryCodeCheck::check(DatabaseSession& session,
                                                                   ReadOnlyQueryGuard::NamedObjects named,
                                                                   QueryPlanCheck::Rules rules, QSet<QString> textAsks) {
  co_return co_await checkAfter(session, {}, std::move(named), std::move(rules), std::move(textAsks));
}

WendriftKit::Task<QueryCodeCheck::Judgement> QueryCodeCheck::checkAfter(DatabaseSession& session,
                                                                        QList<DatabaseSession::OwnStatement> first,
                                                                        ReadOnlyQueryGuard::NamedObjects named,
                                                                        QueryPlanCheck::Rules rules,
                                                                        QSet<QString> textAsks) {
  // One round trip: the catalog query and the facts the plan check needs about the names spelled,
  // between the statements that switch just-in-time compilation off for them and back (their
  // estimate is high, their run short, and compiling them would cost more than the whole check),
  // the first also with whether the plan's reply can be bounded on the server.
  QList<DatabaseSession::OwnStatement> statements = std::move(first);
  statements.append(enterKeptPath());
  const qsizetype at = statements.size();
  statements.append(beforeCodeQuery(session, kBeforeCodeQuery, false));
  static const QString codeName = keptName(QStringLiteral("code"));
  statements.append({catalogQuery(), catalogBinds(named), codeName});
  const QStringList spelled = spelledNames(named);
  statements.append(namedFactsStatement(spelled));
  statements.append(afterCodeQuery());
  statements.append(leaveKeptPath());
  const QList<QueryResult> answers = (co_await session.runTogether(std::move(statements))).mid(at);
  const QList<Code> reached = answers.size() > 1 ? reachedIn(answers[1]) : QList<Code>();
  markReached(session, reached);
  Judgement out = decide(reached, rules, textAsks);
  out.plansBounded = !answers.isEmpty() && !answers[0].rows.isEmpty() && answers[0].rows[0].value(0) == u"t";
  if (answers.size() > 2) out.facts = factsOf(answers[2], spelled);
  out.facts.judgedCode = judgedCodeOf(reached);
  co_return out;
}

QStringList QueryCodeCheck::runsUnasked(const QueryPlanCheck::Rules& rules, const std::optional<QSet<QString>>& approved) {
  QStringList out;
  if (QueryPlanCheck::anyTableDenied(rules)) return out;
  QSet<QString> names;
  for (auto it = rules.tableRules.cbegin(); it != rules.tableRules.cend(); ++it) names.insert(it.key());
  if (approved) names.unite(*approved);
  for (const QString& name : std::as_const(names)) {
    if (!ReadOnlyQueryGuard::isCodeName(name)) continue;
    const ToolPermission level = ReadOnlyQueryGuard::levelOf(name, ToolPermission::ask, rules.tableRules);
    const bool allowed = approved && approved->contains(name);
    // A foreign table runs unasked only once the user approved it for this statement.
    if (ReadOnlyQueryGuard::isForeignName(name) ? allowed && level != ToolPermission::deny
                                                : level == ToolPermission::automatic ||
                                                      (level == ToolPermission::ask && allowed))
      out.append(name);
  }
  out.sort();
  return out;
}

WendriftKit::Task<QueryCodeCheck::Road> QueryCodeCheck::judge(DatabaseSession& session, ReadOnlyQueryGuard::TextCheck text,
                                                             QueryPlanCheck::Rules rules,
                                                             std::optional<QSet<QString>> approved) {
  if (!text.verdict.isAllowed()) co_return Road{text.verdict, false};
  const QSet<QString> textAsks = text.verdict.askTables();
  QList<DatabaseSession::OwnStatement> afterGate;
  if (!text.planned.isEmpty()) {
    // The usual case in one round trip: the gate, then the plan, which the server skips unread
    // when the gate fails; only then the whole check below, which names what to ask.
    QList<DatabaseSession::OwnStatement> statements;
    statements.append({QStringLiteral("SAVEPOINT ") + QString::fromLatin1(kGateSavepoint), {}});
    statements.append(enterKeptPath());
    statements.append(beforeCodeQuery(session, kGateBefore, true));
    std::vector<SQLValue> binds = catalogBinds(text.named);
    binds.push_back(SQLValue::text(QueryPlanCheck::arrayLiteral(runsUnasked(rules, approved))));
    static const QString gateQuery = QString::fromUtf8(kGateHead) + catalogQuery() + QString::fromUtf8(kGateTail);
    static const QString gateName = keptName(QStringLiteral("gate"));
    statements.append({gateQuery, std::move(binds), gateName, true});
    const QStringList spelled = spelledNames(text.named);
    statements.append(namedFactsStatement(spelled));
    statements.append(afterCodeQuery());
    // The statement is prepared and planned on the session's own path.
    statements.append(leaveKeptPath());
    statements.append(QueryPlanCheck::boundedPlanStatements(text.planned));
    statements.append({QStringLiteral("RELEASE SAVEPOINT ") + QString::fromLatin1(kGateSavepoint), {}});
    std::optional<QList<QueryResult>> answers;
    try {
      answers = co_await session.runTogether(std::move(statements));
    } catch (const DBError& error) {
      if (!error.isClosedGate()) throw;
    }
    if (answers) {
      // Past the gate, every code the statement reaches runs unasked or was approved.
      const QList<Code> reached = reachedIn(answers->value(3));
      markReached(session, reached);
      Judgement code = decide(reached, rules, textAsks);
      if (!code.verdict.isAllowed()) co_return Road{code.verdict, true};
      if (approved && !std::all_of(code.codeAsks.cbegin(), code.codeAsks.cend(),
                                   [&](const QString& name) { return approved->contains(name); }))
        co_return Road{changedWhileAsked(), true};
      text.verdict = code.verdict;
      const QByteArray plan = QueryPlanCheck::boundedPlanOf(answers->mid(7, 3));
      QueryPlanCheck::Catalog facts = factsOf(answers->value(4), spelled);
      facts.judgedCode = judgedCodeOf(reached);
      ReadOnlyQueryVerdict planned =
          co_await QueryPlanCheck::judgePlan(session, std::move(text), std::move(rules), plan, std::move(facts));
      co_return Road{std::move(planned), true};
    }
    afterGate.append({QStringLiteral("ROLLBACK TO SAVEPOINT ") + QString::fromLatin1(kGateSavepoint), {}});
    afterGate.append({QStringLiteral("RELEASE SAVEPOINT ") + QString::fromLatin1(kGateSavepoint), {}});
  }
  const Judgement code = co_await checkAfter(session, std::move(afterGate), text.named, rules, textAsks);
  if (!code.verdict.isAllowed()) co_return Road{code.verdict, false};
  // Before anyone is asked: a plan that could only be read whole is never read.
  if (!code.plansBounded && !text.planned.isEmpty())
    co_return Road{refusedCode(QString::fromUtf8(QueryPlanCheck::kUnboundedPlanRefusal)), false};
  if (!code.codeAsks.isEmpty()) {
    if (!approved) co_return Road{code.verdict, false};
    for (const QString& name : code.codeAsks)
      if (!approved->contains(name)) co_return Road{changedWhileAsked(), false};
  }
  text.verdict = code.verdict;
  ReadOnlyQueryVerdict planned =
      co_await QueryPlanCheck::check(session, std::move(text), std::move(rules),
                                     code.plansBounded ? QueryPlanCheck::PlanReply::bounded : QueryPlanCheck::PlanReply::whole,
                                     code.facts);
  co_return Road{std::move(planned), true};
}

}  // namespace Wendrift
