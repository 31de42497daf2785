create or replace table raw_orders as
select *, now() as loaded_at from read_csv_auto('landing/orders.csv');
