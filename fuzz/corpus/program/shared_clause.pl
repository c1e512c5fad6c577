% A term that shares its subterms: 41 cells on the heap, 2^41 nodes as a tree.
shared(0, a) :- !.
shared(N, f(A, A)) :- N1 is N - 1, shared(N1, A).
:- shared(40, A), assertz(t(A)).
:- shared(40, A), assertz((u(A) :- true)).
