% A table of 2,020 facts emptied with retractall/1 and filled again with assertz/1, many times in
% one query, then looked up by its first argument.
:- dynamic(row/2).
fill(0) :- !.
fill(N) :- assertz(row(N, N)), N1 is N - 1, fill(N1).
refill(0) :- !.
refill(N) :- retractall(row(_, _)), fill(2020), N1 is N - 1, refill(N1).
lookup(0) :- !.
lookup(N) :- row(N, V), V == N, N1 is N - 1, lookup(N1).
run :- refill(500), lookup(2020).
