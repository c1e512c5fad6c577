% A deterministic loop that leaves a 50-element list behind at each step: garbage the engine must
% reclaim or tolerate.
loop(0) :- !.
loop(N) :- length(L, 50), maplist(=(a), L), L = [a|_], N1 is N - 1, loop(N1).
run :- loop(270000).
