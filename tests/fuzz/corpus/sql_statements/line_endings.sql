SELECT 1 -- note
, 2
FROM t
