:- initialization(fail).
