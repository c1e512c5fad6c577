:- set_prolog_flag(double_quotes, codes).
% An atom of 2^N copies of A, for N the length of the list.
doubled([], A, A).
doubled([_|T], A, R) :- atom_concat(A, A, B), doubled(T, B, R).
% Every one-character sub-atom of an atom of 2^17 characters, counted, and its last two.
long_atom(N, After, S) :-
    doubled([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17], a, A),
    findall(x, sub_atom(A, _, 1, _, _), Xs), atom_chars(Ys, Xs), atom_length(Ys, N),
    sub_atom(A, 131070, 2, After, S).
