wrap(0, _, G, G) :- !.
wrap(N, W, G0, G) :- N1 is N - 1, wrapped(W, G0, G1), wrap(N1, W, G1, G).
wrapped(call, G, call(G)).
wrapped(catch, G, catch(G, _, true)).
wrapped(findall, G, findall(x, G, _)).
wrapped(not, G, \+ \+ G).
:- wrap(100000, call, true, G), call(G).
:- wrap(100000, catch, true, G), call(G).
:- wrap(100000, findall, true, G), call(G).
:- wrap(50000, not, true, G), call(G).
