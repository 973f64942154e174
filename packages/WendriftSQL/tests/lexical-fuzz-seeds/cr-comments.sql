SELECT * FROM t1 --c, secret;
SELECT 1 --c; SELECT 2 -- end