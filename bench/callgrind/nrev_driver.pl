% Naive reverse of a 30-element list, 20,000 times in a failure-driven loop: 496 logical
% inferences each. nrev_loop runs it, nrev_empty the same loop around a call that does nothing;
% the difference over 9,920,000 inferences is the cost of one.
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
nrev([], []).
nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).
nothing(_, _).
data([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30]).
loop(N) :- data(L), between(1, N, _), nrev(L, _), fail.
loop(_).
empty(N) :- data(L), between(1, N, _), nothing(L, _), fail.
empty(_).
