% Fresh atoms made and dropped as fast as the machine goes, and the atoms of one long atom's
% sub-atoms enumerated: the atom table must be collected while this runs.
:- between(1, inf, I), number_codes(I, Cs), atom_codes(_, [0'z|Cs]), fail.
:- length(L, 131072), maplist(=(a), L), atom_chars(A, L), sub_atom(A, _, _, _, _), fail.
