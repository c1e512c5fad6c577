% A conjunction that shares its halves: small on the heap, 2^41 goals as a tree.
conj(0, true) :- !.
conj(N, (G, G)) :- N1 is N - 1, conj(N1, G).
:- conj(40, G), call(G).
:- conj(40, G), findall(x, G, _).
:- conj(40, G), \+ G.
:- conj(40, G), catch(G, _, true).
:- conj(40, G), assertz((h :- G)).
