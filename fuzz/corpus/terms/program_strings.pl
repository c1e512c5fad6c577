s('it''s'). s("a\"b"). s('\x41\\x42\'). s('\u00e9'). s(`back`). s('tab\there'). s('caf\u00e9'). s('Ã©tÃ©').
:- atom_codes(A, "hÃ©llo"), atom_length(A, 5).
