% A fresh atom at every step, kept by nothing: number_codes/2, atom_codes/2 and atom_length/2. The
% atom table must reclaim them as it goes and stay quick while it does.
loop(0) :- !.
loop(N) :- number_codes(N, Cs), atom_codes(A, [0'x|Cs]), atom_length(A, L), L > 1, N1 is N - 1, loop(N1).
run :- loop(2000000), atom_codes(A, [0'x, 0'7]), atom_length(A, 2).
