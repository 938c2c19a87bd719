;;; fixture-loadup.el --- what the fixture program loads as it starts

;; Mentions of ~/.fixture-prose in comments are no code.
(load "fixture-startup")
(condition-case nil
    (load "fixture-defs.el")
  (file-error (load "fixture-missing")))
