#standardSQL
SELECT t.x FROM `proj.ds.t;x` AS t -- end; DROP
WHERE s = 'a;b' /* ; */;