INSERT INTO shop.customers (email, "Display Name", tags)
VALUES (:email, :display_name, ARRAY[:tag]::text[])
ON CONFLICT (email) DO UPDATE SET "Display Name" = EXCLUDED."Display Name"
RETURNING id;

INSERT INTO shop.products (sku, title, price, attributes) VALUES
    ('A-1', 'Mug', 7.50, '{"colour": "blue"}'),
    ('B-2', 'Teapot', 24.00, jsonb_build_object('colour', 'white', 'size', 2)),
    ('C-3', E'Jug \'large\'', 12.25, '{}');

UPDATE shop.orders
SET status = 'paid', note = note || ' paid on ' || now()::date
WHERE id = $1 AND status = 'new';

DELETE FROM shop.order_lines WHERE order_id = :order_id AND sku <> ALL ($2::text[]);

UPDATE shop.customers c SET tags = array_append(c.tags, 'buyer')
FROM shop.orders o
WHERE o.customer_id = c.id AND o.placed_at::date = :day::date;

BEGIN;
SELECT * FROM shop.orders WHERE id = :id FOR UPDATE SKIP LOCKED;
COMMIT;

COPY shop.products (sku, title, price) FROM STDIN WITH (FORMAT csv, HEADER true);
TRUNCATE shop.order_lines RESTART IDENTITY;
VACUUM (ANALYZE) shop.orders;
EXPLAIN (ANALYZE, BUFFERS) SELECT * FROM shop.orders WHERE customer_id = 42;
