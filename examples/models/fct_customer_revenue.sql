create or replace table customer_revenue as
select c.customer_id, c.name, coalesce(sum(o.amount), 0) as revenue, now() as built_at
from raw_customers c
left join stg_orders o using (customer_id)
group by c.customer_id, c.name;
