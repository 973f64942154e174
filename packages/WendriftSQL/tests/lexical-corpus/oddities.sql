/* Block comments /* nest */ in PostgreSQL; this one holds a ; and a 'quote */
SELECT 1 AS "a;b", 'it''s' AS quote, E'tab\there' AS escaped, U&'d\0061t\+000061' AS unicode;

SELECT "Ünïcödé", 名前, x½ FROM "weird ""table""" AS t; -- trailing comment; with semicolon

SELECT $$dollar 'quoted' ; text$$, $tag$ with $$ inside $tag$, $1, $22;

SELECT a::int[], b::varchar(10)[], '1 day'::interval, c :: text, array[1, 2][1];

SELECT x FROM t WHERE y = :param AND z::text = :other AND w = ANY (:list) AND q = 'a:b';

SELECT 1.5e-3, 2E+10, 0.5, 1_000_000, 0x1F, 1e5 FROM generate_series(1, 3);

SELECT - 1, +2, ~3, 1 <> 2, 1 != 2, 'a' || 'b', 5 >= 4, 3 <= 3, '[1,2]'::jsonb @? '$[*]';

select lower(Name), upper(Name) from Users where Name like 'A%' and not deleted;
