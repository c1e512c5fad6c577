:- write_term(f(X, 'A b', "s", [1,2|T], {x}, - 1, 1 - -1, a=b), [quoted(true), ignore_ops(true)]), nl.
:- write_term('$VAR'(27), [numbervars(true)]), nl.
:- writeq(- (1)), nl, writeq(-(-(1))), nl, writeq(1 - (-1)), nl, writeq([a|b]), nl, print(f(x)), nl, write_canonical([X, Y, X]), nl.
:- op(200, xfx, ~~), writeq(a ~~ b ~~ c), nl.
:- X = "abc", atom_codes(A, X), writeq(A), nl.
