greeting --> [hello], name.
name --> [world].
name --> "prolog".
digits([D|T]) --> digit(D), !, digits(T).
digits([]) --> [].
digit(D) --> [D], { code_type(D, digit) }.
:- phrase(greeting, [hello, world]).
