# foundation suites
