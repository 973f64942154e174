-- Schema for a small shop: customers, products, orders.
CREATE SCHEMA IF NOT EXISTS shop;

CREATE TABLE shop.customers (
    id          bigserial PRIMARY KEY,
    email       text NOT NULL UNIQUE CHECK (email ~* '^[^@]+@[^@]+$'),
    "Display Name" varchar(200),
    tags        text[] NOT NULL DEFAULT '{}'::text[],
    created_at  timestamptz NOT NULL DEFAULT now()
);

COMMENT ON TABLE shop.customers IS 'People who buy things; one row per account.';
COMMENT ON COLUMN shop.customers."Display Name" IS E'Shown in the UI.\nMay be empty.';

CREATE TABLE shop.products (
    sku        text PRIMARY KEY,
    title      text NOT NULL,
    price      numeric(12, 2) NOT NULL CHECK (price >= 0),
    attributes jsonb NOT NULL DEFAULT '{}'::jsonb
);

CREATE TABLE shop.orders (
    id          bigserial PRIMARY KEY,
    customer_id bigint NOT NULL REFERENCES shop.customers (id) ON DELETE CASCADE,
    placed_at   timestamptz NOT NULL DEFAULT now(),
    status      text NOT NULL DEFAULT 'new'
        CHECK (status IN ('new', 'paid', 'shipped', 'cancelled')),
    total       numeric(12, 2)
);

CREATE TABLE shop.order_lines (
    order_id bigint REFERENCES shop.orders (id),
    sku      text REFERENCES shop.products (sku),
    quantity integer NOT NULL CHECK (quantity > 0),
    PRIMARY KEY (order_id, sku)
);

/* Indexes: the order list is read by customer and date,
   and products are searched by attribute. */
CREATE INDEX orders_customer_placed ON shop.orders (customer_id, placed_at DESC);
CREATE INDEX products_attributes ON shop.products USING gin (attributes jsonb_path_ops);
CREATE UNIQUE INDEX customers_email_lower ON shop.customers (lower(email));

ALTER TABLE shop.orders ADD COLUMN note text;
ALTER TABLE shop.orders ALTER COLUMN note SET DEFAULT '';
GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA shop TO app_user;
