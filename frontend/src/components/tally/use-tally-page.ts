"use client";

import * as React from "react";
import { checkTallyStatus } from "@/lib/bridge";
import { fetchCustomer, fetchCustomers, fetchLastUpdated, sessionUserId, type Customer } from "@/lib/tally/customers";
import { nextProgress, PROGRESS_START, PROGRESS_TICK_MS } from "@/lib/tally/progress";

export type TallyStatus = "unknown" | "online" | "offline";

/**
 * What the two Tally pages share: the firm, its clients and the chosen one with its last update time, and Tally's
 * status. Loads the clients and checks Tally once, side by side, when the page is first shown. `setError` is the
 * page's error box.
 */
export function useTallyPage(setError: (error: string | null) => void) {
  const [tallyStatus, setTallyStatus] = React.useState<TallyStatus>("unknown");
  const [checkingStatus, setCheckingStatus] = React.useState(false);
  const [customers, setCustomers] = React.useState<Customer[]>([]);
  const [selectedCustomer, setSelectedCustomer] = React.useState<Customer | null>(null);
  const [lastUpdated, setLastUpdated] = React.useState<string | null>(null);
  const [firmId, setFirmId] = React.useState("");

  const loadLastUpdated = React.useCallback(async (clientId: string) => {
    setLastUpdated(await fetchLastUpdated(clientId));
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
        if (!live) return;
        setSelectedCustomer(customer);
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
  }, [checkTally, loadLastUpdated, setError]);

  /** The drop-down's choice: only a non-empty value of a listed client. */
  const chooseCustomer = React.useCallback(
    (id: string) => {
      const customer = customers.find((candidate) => candidate.id === id);
      if (!id || !customer) return;
      setSelectedCustomer(customer);
      void loadLastUpdated(customer.id);
    },
    [customers, loadLastUpdated],
  );

  return {
    tallyStatus,
    checkingStatus,
    checkTally,
    customers,
    selectedCustomer,
    chooseCustomer,
    lastUpdated,
    loadLastUpdated,
    firmId,
  };
}

/** Ticks `progress` up while `running`: from the start value every 2 s by a random step, never past the ceiling. */
export function useProgressTicker(running: boolean, setProgress: React.Dispatch<React.SetStateAction<number>>) {
  React.useEffect(() => {
    if (!running) return;
    setProgress(PROGRESS_START);
    const timer = window.setInterval(() => setProgress((now) => nextProgress(now, Math.random())), PROGRESS_TICK_MS);
    return () => window.clearInterval(timer);
  }, [running, setProgress]);
}
