:- op(700, xfx, ===>).
:- op(200, xfy, ^^).
:- op(9, fx, qq).
rule(a ===> b ^^ c).
x(qq qq a).
:- X = (a ===> b), X =.. L, write(L), nl.
