create or replace table raw_customers as
select *, now() as loaded_at from read_csv_auto('landing/customers.csv');
