create or replace table stg_orders as
select order_id, customer_id, cast(amount as decimal(12, 2)) as amount, ordered_at
from raw_orders
where status <> 'test';
