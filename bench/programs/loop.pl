% A tail-recursive count to thirty million: last-call optimisation, constant memory.
count(N, N) :- !.
count(I, N) :- I1 is I + 1, count(I1, N).
run :- count(0, 30000000).
