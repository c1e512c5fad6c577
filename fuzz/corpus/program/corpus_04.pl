:- dynamic counter/1.
