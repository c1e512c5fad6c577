% Meta-calls: a conjunction built as a term and called, and maplist/2,3 over short lists.
conj(0) :- !.
conj(N) :- G = (X = N, Y = X), call(G), Y == N, N1 is N - 1, conj(N1).
maps(0) :- !.
maps(N) :- length(L, 20), maplist(=(N), L), maplist(integer, L), maplist(succ, L, L1), L1 = [M|_], M =:= N + 1,
    N1 is N - 1, maps(N1).
run :- conj(2000000), maps(100000).
