-- Monthly revenue with a running total.
WITH monthly AS (
    SELECT date_trunc('month', o.placed_at) AS month,
           sum(o.total)::numeric(14, 2) AS revenue
    FROM shop.orders o
    WHERE o.status <> 'cancelled'
      AND o.placed_at >= now() - interval '1 year'
    GROUP BY 1
), ranked AS (
    SELECT month, revenue,
           sum(revenue) OVER (ORDER BY month ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS running,
           rank() OVER w AS position
    FROM monthly
    WINDOW w AS (ORDER BY revenue DESC)
)
SELECT to_char(month, 'YYYY-MM') AS "Month", revenue, running, position
FROM ranked
ORDER BY month;

SELECT c.id, c."Display Name", count(o.id) AS orders,
       array_agg(DISTINCT o.status ORDER BY o.status) AS statuses
FROM shop.customers AS c
LEFT OUTER JOIN shop.orders AS o ON o.customer_id = c.id
WHERE c.tags && ARRAY['vip', 'early']::text[]
   OR c.email ILIKE '%@example.com'
GROUP BY c.id, c."Display Name"
HAVING count(o.id) BETWEEN 1 AND 100
ORDER BY orders DESC NULLS LAST
LIMIT 20 OFFSET 0;

SELECT p.sku, p.attributes ->> 'colour' AS colour, (p.attributes -> 'size')::int AS size,
       p.attributes #>> '{dims,width}' AS width, p.price * 1.2e0 AS gross
FROM shop.products p
WHERE p.attributes @> '{"in_stock": true}'
  AND p.sku = ANY (string_to_array('a,b,c', ','))
  AND p.price::float8 > 9.99;

SELECT tags[1], tags[2:3], cardinality(tags), 'x' || tags[array_upper(tags, 1)]
FROM shop.customers
WHERE NOT tags @> '{}';

SELECT id FROM shop.orders o
WHERE EXISTS (SELECT 1 FROM shop.order_lines l WHERE l.order_id = o.id AND l.quantity > 5)
  AND o.customer_id IN (SELECT id FROM shop.customers WHERE created_at > '2024-01-01'::date);

SELECT CASE WHEN total IS NULL THEN 'unknown' WHEN total > 100 THEN 'large' ELSE 'small' END AS size,
       count(*) FILTER (WHERE status = 'paid') AS paid
FROM shop.orders
GROUP BY 1
UNION ALL
SELECT 'all', count(*) FROM shop.orders;

SELECT generate_series(1, 10) AS n, random() < 0.5 AS coin, 2 ^ 10 AS power, 17 % 5, -3 AS neg;
