% Writing a term that shares its subterms: 41 cells, a text of 2^43 bytes.
shared(0, a) :- !.
shared(N, f(A, A)) :- N1 is N - 1, shared(N1, A).
:- shared(40, A), open(f, write, S), writeq(S, A), close(S).
