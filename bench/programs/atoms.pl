% Text processing: numbers to codes to atoms and back, atom lengths, sub_atom/5 and atom_concat/3.
loop(0) :- !.
loop(N) :-
    number_codes(N, Cs), atom_codes(A, [0'x|Cs]), atom_length(A, Len), Len > 1,
    sub_atom(A, 1, _, 0, Digits), atom_codes(Digits, Ds), number_codes(M, Ds), M == N,
    atom_concat(A, '_tail', B), atom_concat(A, T, B), T == '_tail',
    atom_chars(B, [x|_]),
    N1 is N - 1, loop(N1).
run :- loop(700000).
