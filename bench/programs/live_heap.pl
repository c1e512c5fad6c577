% A large live heap (a list of 6.5 million integers, about 100 MB of cells) kept across a loop that
% leaves garbage behind at each step: every collection has all of the list to mark and move, so
% this shows the longest collection pause (bench/run.sh prints it).
ints(I, N, []) :- I > N, !.
ints(I, N, [I|Is]) :- I1 is I + 1, ints(I1, N, Is).
loop(0) :- !.
loop(N) :- length(L, 100), maplist(=(a), L), N1 is N - 1, loop(N1).
run :- ints(1, 6500000, Live), loop(30000), length(Live, 6500000).
