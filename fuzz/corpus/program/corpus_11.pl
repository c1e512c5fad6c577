:- initialization(main).
main :- assertz(ran).
