:- open('lib.pl', write, S), write(S, 'q(1). q(2). :- initialization(assertz(r)).'), close(S).
:- consult('lib.pl'), q(2), r.
:- ensure_loaded('lib.pl').
:- [lib].
:- catch(consult(missing), E, true).
