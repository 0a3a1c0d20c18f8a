0.001 0 recorded by X
0.0125 1 S1
0.0124 S1
12.5 7 S1 cls A
12.5 S1 cls B
1.0 1 S1 cls
-1 neg
1.0 S1 xyz
2.0 after
