SELECT * FROM U&"secre!0074" UESCAPE '!', u&"\00C4bc" /* c */ UESCAPE '\', U&'d\0061t';
SELECT a$e'\'; SELECT 1e'\';'