:- dynamic(p/1).
p(1).
:- length(L, 300000), throw(big(L)).
