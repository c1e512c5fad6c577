:- discontiguous(a/1).
a(1).
b.
a(2).
x --> [a], !, [b].
x, [p] --> [c].
