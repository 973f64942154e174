CREATE OR REPLACE FUNCTION shop.order_total(p_order bigint)
RETURNS numeric
LANGUAGE sql STABLE
AS $$
    SELECT coalesce(sum(l.quantity * p.price), 0)
    FROM shop.order_lines l
    JOIN shop.products p ON p.sku = l.sku
    WHERE l.order_id = p_order;  -- a semicolon inside the body
$$;

CREATE OR REPLACE FUNCTION shop.touch_total() RETURNS trigger
LANGUAGE plpgsql AS $body$
DECLARE
    v_total numeric;
BEGIN
    -- Nested dollar quotes: the inner tag differs from the outer one.
    EXECUTE $q$UPDATE shop.orders SET total = $1 WHERE id = $2$q$
        USING shop.order_total(NEW.order_id), NEW.order_id;
    RAISE NOTICE 'total for % is now %', NEW.order_id, v_total;
    RETURN NEW;
END;
$body$;

CREATE TRIGGER order_lines_total
AFTER INSERT OR UPDATE ON shop.order_lines
FOR EACH ROW EXECUTE FUNCTION shop.touch_total();

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'app_user') THEN
        CREATE ROLE app_user LOGIN;
    END IF;
END
$$;

CREATE FUNCTION shop.greet(name text) RETURNS text
    LANGUAGE sql IMMUTABLE
    RETURN 'Hello, ' || name || E'!\t' || '''quoted''';
