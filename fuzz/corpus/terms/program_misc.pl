:- ensure_loaded(library(lists)).
:- initialization(main).
main :- atom_chars(X, [a,b]), sub_atom(X, B, L, A, S), write(B-L-A-S), nl, fail.
main.
:- discontiguous(d/1).
d(1). e. d(2).
:- open(f, write, S), write(S, 'x. y.'), close(S), consult(f).
