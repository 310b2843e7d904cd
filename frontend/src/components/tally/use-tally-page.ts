"use client";

import * as React from "react";
import { checkTallyStatus } from "@/lib/bridge";
import { fetchCustomer, fetchCustomers, fetchLastUpdated, sessionUserId, type Customer } from "@/lib/tally/customers";
import { nextProgress, PROGRESS_START, PROGRESS_TICK_MS } from "@/lib/tally/progress";

export type TallyStatus = "unknown" | "online" | "offline";

/** The error box's text; `ofCustomer` when it tells of a run for the chosen customer and goes with that customer. */
type ErrorBoxText = { text: string; ofCustomer: boolean };

export type TallyPage = ReturnType<typeof useTallyPage>;

/**
 * What the two Tally pages share: the firm, its clients and the chosen one with its last update time, Tally's
 * status and the error box. Loads the clients and checks Tally once, side by side, when the page is first shown.
 *
 * A page's results belong to the customer they were asked for: `isChosen` tells whether an answer that arrives
 * still concerns the chosen customer, and an answer for a former one is dropped.
 */
export function useTallyPage() {
  const [tallyStatus, setTallyStatus] = React.useState<TallyStatus>("unknown");
  const [checkingStatus, setCheckingStatus] = React.useState(false);
  const [customers, setCustomers] = React.useState<Customer[]>([]);
  const [selectedCustomer, setSelectedCustomer] = React.useState<Customer | null>(null);
  const [lastUpdated, setLastUpdated] = React.useState<string | null>(null);
  const [firmId, setFirmId] = React.useState("");
  const [errorBox, setErrorBox] = React.useState<ErrorBoxText | null>(null);

  // Set at once on a choice, before any render, so that an answer arriving in between is already judged by it.
  const chosenId = React.useRef<string | null>(null);
  const isChosen = React.useCallback((clientId: string) => chosenId.current === clientId, []);

  /** An error of the page as a whole (Tally's status, the client list); null clears the box. */
  const setError = React.useCallback(
    (text: string | null) => setErrorBox(text === null ? null : { text, ofCustomer: false }),
    [],
  );
  /** An error of a run for the chosen customer. */
  const setCustomerError = React.useCallback((text: string) => setErrorBox({ text, ofCustomer: true }), []);

  const select = React.useCallback((customer: Customer) => {
    if (chosenId.current !== customer.id) {
      setLastUpdated(null);
      setErrorBox((shown) => (shown?.ofCustomer ? null : shown));
    }
    chosenId.current = customer.id;
    setSelectedCustomer(customer);
  }, []);

  const loadLastUpdated = React.useCallback(async (clientId: string) => {
    const time = await fetchLastUpdated(clientId);
    if (chosenId.current === clientId) setLastUpdated(time);
  }, []);

  const checkTally = React.useCallback(async () => {
    setCheckingStatus(true);
    const result = await checkTallyStatus();
    setTallyStatus(result.success ? "online" : "offline");
    // shown as the check gave it: it already says what to do
    setError(result.success ? null : result.message);
    setCheckingStatus(false);
  }, [setError]);

  React.useEffect(() => {
    let live = true;
    const loadCustomerDetails = async (clientId: string) => {
      try {
        const customer = await fetchCustomer(clientId);
        // the user may have chosen a customer meanwhile: the first one no longer stands in for none
        if (!live || chosenId.current !== null) return;
        select(customer);
        void loadLastUpdated(clientId);
      } catch (error) {
        console.error("Error loading customer details:", error);
        if (live) setError("Failed to load customer details. Please try again.");
      }
    };
    const loadCustomers = async () => {
      const userId = await sessionUserId();
      if (!userId || !live) return;
      let rows: Customer[];
      try {
        rows = await fetchCustomers(userId);
      } catch (error) {
        console.error("Error loading customers:", error);
        if (live) setError("Failed to load customers. Please try again.");
        return;
      }
      if (!live) return;
      setCustomers(rows);
      if (rows.length > 0) await loadCustomerDetails(rows[0].id);
    };
    void loadCustomers();
    void checkTally();
    void sessionUserId().then((id) => {
      if (id && live) setFirmId(id);
    });
    return () => {
      live = false;
    };
  }, [checkTally, loadLastUpdated, select, setError]);

  /** The chosen customer for a run; with none (or no firm yet) the error box asks for one and there is none. */
  const requireCustomer = React.useCallback((): Customer | null => {
    if (selectedCustomer && firmId) return selectedCustomer;
    setCustomerError("Please select a customer");
    return null;
  }, [selectedCustomer, firmId, setCustomerError]);

  /** The drop-down's choice: only a non-empty value of a listed client. */
  const chooseCustomer = React.useCallback(
    (id: string) => {
      const customer = customers.find((candidate) => candidate.id === id);
      if (!id || !customer) return;
      select(customer);
      void loadLastUpdated(customer.id);
    },
    [customers, loadLastUpdated, select],
  );

  return {
    tallyStatus,
    checkingStatus,
    checkTally,
    customers,
    selectedCustomer,
    chooseCustomer,
    requireCustomer,
    isChosen,
    lastUpdated,
    loadLastUpdated,
    firmId,
    error: errorBox?.text ?? null,
    setError,
    setCustomerError,
  };
}

/**
 * The shown progress of a run that reports none: while `running`, from the start value every 2 s by a random step,
 * never past the ceiling; once the run's result is shown (`shownResult`), 100 for a success, else 0. `reset` puts
 * it back to 0 (a new run, a failure, another customer).
 */
export function useRunProgress(running: boolean, shownResult: { success: boolean } | null) {
  const [progress, setProgress] = React.useState(0);
  React.useEffect(() => {
    if (!running) return;
    setProgress(PROGRESS_START);
    const timer = window.setInterval(() => setProgress((now) => nextProgress(now, Math.random())), PROGRESS_TICK_MS);
    return () => window.clearInterval(timer);
  }, [running]);
  const shownSuccess = shownResult?.success;
  React.useEffect(() => {
    if (!running && shownSuccess !== undefined) setProgress(shownSuccess ? 100 : 0);
  }, [running, shownSuccess]);
  const reset = React.useCallback(() => setProgress(0), []);
  return { progress, reset };
}
