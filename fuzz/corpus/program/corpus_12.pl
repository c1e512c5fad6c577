len([], 0).
len([_|T], N) :- len(T, N0), N is N0 + 1.
count(N, N) :- !.
count(I, N) :- I1 is I + 1, count(I1, N).
deep(N) :- length(L, 1000000), len(L, N).
nest(0, a) :- !.
nest(N, f(T)) :- N1 is N - 1, nest(N1, T).
nested :- nest(1000000, T), nest(1000000, U), T == U, copy_term(T, V), V = T, findall(T, true, [W]), W == T.
long :- numlist(1, 1000000, L), msort_like(L), atom_length(abc, 3).
numlist(N, N, [N]) :- !.
numlist(I, N, [I|T]) :- I1 is I + 1, numlist(I1, N, T).
msort_like(L) :- sort(L, S), length(S, 1000000), keysort([b-1, a-2], [a-2, b-1]).
