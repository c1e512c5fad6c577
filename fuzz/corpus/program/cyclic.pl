:- X = f(X), Y = f(Y), X == Y.
:- X = [a|X], copy_term(X, _).
:- X = f(X), assertz(p(X)).
