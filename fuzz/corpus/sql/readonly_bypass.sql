SELECT 1 /*! , '*/' INTO OUTFILE 'out.txt' */;
SET @a = 1 /*!, @b = '*/', tx_read_only = 0 */;
SELECT 1 /*!999999 /* */ ' */ INTO OUTFILE 'f' -- ';
SELECT 1 /*M!100100 /*! x */ `*/` -- */
 */ AS [a]]b] "c\"d";
SET STATEMENT max_statement_time = 1.5FOR KILL CONNECTION 5;
SELECT 1e5INTO @x, .5e-1FOR, 0x1FINTO, 1e+INTO;
BEGIN NOT ATOMIC SET SESSION TRANSACTION READ WRITE; DELETE FROM t; END;
SET NAMES gbk COLLATE gbk_bin, character_set_client := @x;
