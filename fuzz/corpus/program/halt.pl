a.
:- halt.
b.
