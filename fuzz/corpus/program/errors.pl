:- X is 1/0.
:- atom_length(X, Y).
:- throw(my_ball).
:- catch(throw(e), e, true).
p(1).
p(2) :- .
foo(.
q :- "unterminated
