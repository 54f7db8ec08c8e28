$FF
-$1
+12 trailing text

  7
9
