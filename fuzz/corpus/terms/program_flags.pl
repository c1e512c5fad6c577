:- set_prolog_flag(double_quotes, atom).
s("abc").
:- set_prolog_flag(double_quotes, codes).
c("abc").
:- set_prolog_flag(char_conversion, on).
:- char_conversion(a, b).
q(a).
