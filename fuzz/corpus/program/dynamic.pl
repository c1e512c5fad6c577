:- dynamic(counter/1).
counter(0).
inc :- retract(counter(N)), N1 is N + 1, assertz(counter(N1)).
:- inc, inc, counter(X), X == 2.
:- findall(X, counter(X), L), length(L, 1).
:- abolish(foo/1).
:- asserta((bar(X) :- X > 1)).
