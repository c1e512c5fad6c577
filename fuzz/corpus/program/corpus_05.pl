:- use_module(library(lists)).
