% A counter fact replaced at each step: retract/1 and assertz/1 on one dynamic procedure.
:- dynamic(counter/1).
counter(0).
step(0) :- !.
step(N) :- retract(counter(X)), X1 is X + 1, assertz(counter(X1)), N1 is N - 1, step(N1).
run :- retract(counter(_)), assertz(counter(0)), step(1500000), counter(X), X == 1500000.
