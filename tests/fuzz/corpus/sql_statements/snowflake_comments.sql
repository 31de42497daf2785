SELECT 1 // comment ;
/* block */ FROM t