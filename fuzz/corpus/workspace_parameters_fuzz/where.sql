SELECT * FROM t WHERE a = :a AND b = :B -- :c
