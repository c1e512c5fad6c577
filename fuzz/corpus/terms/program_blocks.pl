p :- ( a -> b ; c ), \+ d, !.
p :- call((fail, 1)).
q :- X = {a, b}, X = {Y}, Y = (_, _).
r([H|T], H, T).
:- p ; true.
