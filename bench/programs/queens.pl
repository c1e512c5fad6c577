% All solutions of the 8 queens problem, repeated.
queens(N, Qs) :- numlist(1, N, Ns), permutation(Ns, Qs), safe(Qs).
numlist(N, N, [N]) :- !.
numlist(I, N, [I|T]) :- I1 is I + 1, numlist(I1, N, T).
permutation([], []).
permutation(L, [H|T]) :- sel(H, L, R), permutation(R, T).
sel(X, [X|T], T).
sel(X, [H|T], [H|R]) :- sel(X, T, R).
safe([]).
safe([Q|Qs]) :- no_attack(Q, Qs, 1), safe(Qs).
no_attack(_, [], _).
no_attack(Q, [Q1|Qs], D) :- Q =\= Q1 + D, Q =\= Q1 - D, D1 is D + 1, no_attack(Q, Qs, D1).
run :- \+ (between(1, 10, _), \+ (findall(Q, queens(8, Q), L), length(L, 92))).
