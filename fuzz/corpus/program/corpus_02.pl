:- dynamic(counter/1).
counter(0).
greeting --> [hello], name.
name --> [world].
name --> [prolog].
append(_, _, mine).
:- initialization(assertz(started)).
