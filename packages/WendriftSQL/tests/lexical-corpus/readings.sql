-- Forms whose reading hangs on details: operators with stars and question marks, prefixed
-- strings, strings continued over a line break, function bodies and rule actions holding
-- semicolons, and relations in LATERAL, USING, ROWS FROM and CTE positions.
SELECT 'abc' ~* 'B', 'abc' !~* 'x', '{"a": 1}'::jsonb @? '$.a', '{"a": 1}'::jsonb ?| array['a'],
  '{"a": 1}'::jsonb ?& array['a'], '{"a": 1}'::jsonb ? 'a', point '(1,1)' ?- point '(2,1)';

SELECT B'1010', b'01', X'1F', x'ff', N'national', U&'d\0061t', u&'\+000061' UESCAPE '\',
  U&"d\0061ta" FROM (SELECT 1 AS data) AS s;

SELECT 'first'
  ' second', E'tab\t'
' and more' -- a comment between continued parts
'!', 1e5, $1;

CREATE FUNCTION add_one(n int) RETURNS int LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN n IS NULL THEN 0 ELSE n + 1 END;
END;

CREATE RULE keep_log AS ON INSERT TO audit DO ALSO (INSERT INTO audit_log VALUES (1); NOTIFY audit);

BEGIN;
DELETE FROM orders USING customers AS c WHERE orders.customer_id = c.id AND c.closed;
INSERT INTO events DEFAULT VALUES;
END;

SELECT * FROM accounts a, LATERAL (SELECT * FROM payments p WHERE p.account = a.id LIMIT 1) last_payment;

SELECT * FROM accounts a, LATERAL unnest(a.tags) AS tag;

SELECT (pg_identify_object('pg_class'::regclass, c.oid, 0)).*, r.*
FROM ROWS FROM (generate_series(1, 3)) WITH ORDINALITY AS r(n, i), pg_class c;

WITH RECURSIVE walk(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM walk WHERE n < 5),
  constants AS (VALUES (1), (2))
SELECT * FROM walk, constants, (TABLE tags) t;

SELECT c.id, (SELECT count(*) FROM orders o WHERE o.customer_id = c.id) AS n
FROM customers c
WHERE EXISTS (SELECT 1 FROM payments p WHERE p.account = c.id)
  AND c.id NOT IN (SELECT customer_id FROM orders WHERE id IN (SELECT x FROM audit));

SELECT * FROM (SELECT id FROM orders UNION ALL (SELECT id FROM customers)) AS ids
  JOIN LATERAL (SELECT * FROM (VALUES (1)) v(n) WHERE v.n = ids.id) one ON true;

WITH recent AS (SELECT * FROM orders WHERE id > (SELECT max(x) FROM audit_log))
INSERT INTO audit_log SELECT count(*) FROM recent, (WITH inner_cte AS (SELECT * FROM tags) TABLE inner_cte) t;

UPDATE orders SET customer_id = s.id FROM (SELECT id FROM customers WHERE NOT closed) s
WHERE orders.customer_id IS DISTINCT FROM s.id AND orders.id = ANY (ARRAY(SELECT account FROM payments));
